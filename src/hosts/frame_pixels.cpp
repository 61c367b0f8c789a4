/*
 * Turns a picture of palette indices and its DAC bytes into 32-bit or 24-bit pixels, widening the
 * 256 colours once per picture so that each pixel costs only a lookup.
 */
#include "hosts/frame_pixels.h"

namespace hosts {

void snapshotToArgb(const uint8_t* pixels, const uint8_t* dac, uint32_t* out) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = 0xFF000000u | (uint32_t{widen(dac[3 * i])} << 16) | (uint32_t{widen(dac[3 * i + 1])} << 8) |
                 widen(dac[3 * i + 2]);
  }
  for (int i = 0; i < frameWidth * frameHeight; ++i) out[i] = colours[pixels[i]];
}

void snapshotToRgb(const uint8_t* pixels, const uint8_t* dac, uint8_t* out) {
  uint8_t colours[768];
  for (int i = 0; i < 768; ++i) colours[i] = widen(dac[i]);
  for (int i = 0; i < frameWidth * frameHeight; ++i) {
    // Index 2 finds its colour at bytes 6 to 8.
    const uint8_t* c = colours + 3 * pixels[i];
    out[3 * i] = c[0];
    out[3 * i + 1] = c[1];
    out[3 * i + 2] = c[2];
  }
}

}  // namespace hosts
