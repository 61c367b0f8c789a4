#pragma once
// A scan-out snapshot turned into the colours a screen shows.
#include <cstdint>

#include "pc/machine.h"

namespace hosts {

inline constexpr int frameWidth = 320;
inline constexpr int frameHeight = 200;

// The DAC's six bits widened to eight the way a VGA's 6-bit DAC output maps
// onto 8-bit displays: v * 4 + v / 16 (63 -> 255).
constexpr uint8_t widen(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The DAC's 256 colours as 0xFFRRGGBB.
void dacToArgb(const uint8_t* dac, uint32_t* colours);
// 320 x 200 pixels as 0xAARRGGBB (the window's texture format).
void snapshotToArgb(const uint8_t* pixels, const uint8_t* dac, uint32_t* out);
// 320 x 200 pixels as R, G, B bytes.
void snapshotToRgb(const uint8_t* pixels, const uint8_t* dac, uint8_t* out);

// Height of a 4:3 picture `width` pixels wide.
constexpr int aspectHeight(int width) { return width * 3 / 4; }

}  // namespace hosts
