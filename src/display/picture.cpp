#include "display/picture.h"

namespace intro {

void decodePicture(const uint8_t* source, size_t length, uint8_t* pixels, Palette& palette) {
  size_t pos = 0;
  uint32_t n = 0;
  const auto produce = [&](uint8_t value) {
    if (n < pictureBytes) pixels[n] = value;
    ++n;
  };
  for (;;) {
    if (pos >= length) return;
    const uint8_t b = source[pos++];
    if (b >= 0xC0) {
      if (pos >= length) return;
      const uint8_t count = (b & 0x3F) ? (b & 0x3F) : 1;
      const uint8_t v = source[pos++];
      for (uint8_t i = 0; i < count; ++i) produce(v);
      // After a run the data ends only once more than 64,000 pixels came:
      // the final run of the embedded picture ends exactly at 64,000, and
      // the marker that follows is taken as one more (discarded) pixel.
      if (n > pictureBytes) break;
    } else {
      produce(b);
      if (n >= pictureBytes) break;
    }
  }
  for (uint16_t i = 0; i < paletteSize && pos < length; ++i) palette[i] = source[pos++] >> 2;
}

}  // namespace intro
