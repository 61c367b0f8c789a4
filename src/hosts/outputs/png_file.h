#pragma once
// A picture of 0xFFRRGGBB pixels as an RGB PNG, written through an Output:
// the file appears whole or not at all.
#include <cstdint>
#include <string>

#include "hosts/outputs/output.h"

namespace hosts {

// Encodes into `out`; an OutputError names the file and the cause.
void encodePng(Output& out, const uint32_t* pixels, int width, int height);

// Writes `path` and puts it in place.
void writePng(const std::string& path, const uint32_t* pixels, int width, int height);

}  // namespace hosts
