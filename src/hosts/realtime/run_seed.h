#pragma once
// A run's seed, for every program that starts one: the seed given, or one
// from the clock, so that a run not asked for is a new one.
#include <cstdint>
#include <optional>

namespace hosts {

uint64_t seedOrClock(std::optional<uint64_t> given);

}  // namespace hosts
