/*
 * Gives the effects their access to the VGA: pixels go straight into video memory, colours through
 * the DAC ports. Palette bytes must already be 6-bit, since they are sent unchanged. Coordinates
 * and ranges are not checked here, so callers keep them valid.
 */
#include "display/vga_primitives.h"

namespace intro {

Palette workPalette;
Palette basePalette;

namespace {
constexpr uint16_t dacWriteIndexPort = 0x3C8;
constexpr uint16_t dacDataPort = 0x3C9;
constexpr uint16_t inputStatusPort = 0x3DA;
constexpr uint8_t verticalRetrace = 0x08;
}  // namespace

void setVideoMode(uint16_t mode) { pc::biosVideo(mode); }

void uploadPalette(const Palette& palette, uint16_t first, uint16_t count) {
  // Starting in the retrace keeps the colour change out of the visible picture.
  while ((pc::inPort(inputStatusPort) & verticalRetrace) == 0) {
  }
  pc::outPort(dacWriteIndexPort, static_cast<uint8_t>(first));
  const uint8_t* bytes = palette + 3 * first;
  for (uint16_t i = 0; i < 3 * count; ++i) pc::outPort(dacDataPort, bytes[i]);
}

void blackPalette() {
  pc::outPort(dacWriteIndexPort, 0);
  for (uint16_t i = 0; i < paletteSize; ++i) pc::outPort(dacDataPort, 0);
}

uint8_t getPixel(uint16_t x, uint16_t y) {
  // 256y + 64y is 320y: (319, 199) gives 50,944 + 12,736 + 319 = 63,999, the last pixel.
  return screen[static_cast<uint16_t>((y << 8) + (y << 6) + x)];
}

void putPixel(uint16_t x, uint16_t y, uint8_t colour) {
  screen[static_cast<uint16_t>((y << 8) + (y << 6) + x)] = colour;
}

void copyBytes(const uint8_t* source, uint8_t* dest, uint16_t sourceOffset, uint16_t destOffset,
               uint16_t count) {
  pc::blockCopy(dest + destOffset, source + sourceOffset, count);
}

void fillBytes(uint8_t* dest, uint16_t count, uint8_t value) { pc::blockFill(dest, count, value); }

}  // namespace intro
