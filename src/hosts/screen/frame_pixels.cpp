#include "hosts/screen/frame_pixels.h"

#include <cstring>

namespace hosts {

void dacToArgb(const uint8_t* dac, uint32_t* colours) {
  for (int i = 0; i < 256; ++i) {
    colours[i] = 0xFF000000u | (uint32_t{widen(dac[3 * i])} << 16) | (uint32_t{widen(dac[3 * i + 1])} << 8) |
                 widen(dac[3 * i + 2]);
  }
}

void snapshotToArgb(const uint8_t* pixels, const uint8_t* dac, uint32_t* out) {
  uint32_t colours[256];
  dacToArgb(dac, colours);
  for (int i = 0; i < frameWidth * frameHeight; ++i) out[i] = colours[pixels[i]];
}

void snapshotToRgb(const uint8_t* pixels, const uint8_t* dac, uint8_t* out) {
  // Each colour as four bytes, R, G, B and a spare: a pixel is one four-byte
  // store whose spare byte the next pixel overwrites, not three byte stores.
  uint8_t colours[256][4] = {};
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) colours[i][c] = widen(dac[3 * i + c]);
  }
  constexpr int last = frameWidth * frameHeight - 1;
  for (int i = 0; i < last; ++i) std::memcpy(out + 3 * i, colours[pixels[i]], 4);
  std::memcpy(out + 3 * last, colours[pixels[last]], 3);
}

}  // namespace hosts
