#pragma once
// The page's screenshot: a refresh as the capture's PNG of it.
#include <cstdint>
#include <vector>

namespace hosts {

// The frame rendered at the capture's size and encoded as the capture does.
// `blank`: the intro has left mode 0x13, and the monitor shows black.
std::vector<uint8_t> screenshotPng(const uint8_t* pixels, const uint8_t* dac, bool blank);

}  // namespace hosts
