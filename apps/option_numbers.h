#pragma once
// Whole numbers on the programs' command lines, read one way by both.
#include <cstdint>
#include <string>

// Decimal digits alone (no sign, no base, no exponent) from `least` to
// `most`; std::invalid_argument names `what` otherwise.
uint64_t parseNumber(const std::string& text, const std::string& what, uint64_t least = 0,
                     uint64_t most = UINT64_MAX);
