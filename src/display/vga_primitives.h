#pragma once
// The intro's VGA primitives: Screen, Palette and the calls through which the
// intro reaches the VGA. The device they reach is the PC stand-in's pc/vga.cpp.
#include <cstdint>

#include "pc/pc.h"

namespace intro {

inline constexpr uint16_t screenWidth = 320;
inline constexpr uint16_t screenHeight = 200;
inline constexpr uint16_t screenSize = 64000;
using Screen = uint8_t[screenSize];

inline constexpr uint16_t paletteEntries = 256;
inline constexpr uint16_t paletteSize = 768;
using Palette = uint8_t[paletteSize];

// The framebuffer at 0xA000:0000, kept as a constant pointer.
inline uint8_t* const screen = pc::videoMemory;

extern Palette workPalette;  // what reaches the DAC
extern Palette basePalette;  // the frame loop's reference colours

// Palette layout shared by every part that draws pixels or edits colours.
namespace entry {
inline constexpr uint8_t border = 0;
inline constexpr uint8_t background = 1;
inline constexpr uint8_t panelShadow = 2;
inline constexpr uint8_t panelFrame = 3;
inline constexpr uint8_t panelInterior = 4;
inline constexpr uint8_t trailFirst = 5;
inline constexpr uint8_t trailLast = 23;
inline constexpr uint8_t glyphInk = 31;
inline constexpr uint8_t tintOffset = 32;  // entry v + 32 is v's tinted counterpart
inline constexpr uint8_t tintedBackground = 33;
inline constexpr uint8_t dotColours = 67;  // codes 0..4 show entries 67..71
inline constexpr uint8_t dotMatrix = 72;   // 72 dots: entries 72..143
inline constexpr uint8_t dotCount = 72;
inline constexpr uint8_t plasmaFirst = 191;
inline constexpr uint8_t plasmaLast = 254;
inline constexpr uint8_t white = 255;
}  // namespace entry

inline constexpr uint16_t textMode = 0x0003;
inline constexpr uint16_t graphicsMode = 0x0013;

void setVideoMode(uint16_t mode);
void uploadPalette(const Palette& palette, uint16_t first, uint16_t count);
void blackPalette();
uint8_t getPixel(uint16_t x, uint16_t y);
void putPixel(uint16_t x, uint16_t y, uint8_t colour);
// Source first, then destination (memcpy's order reversed), then the offsets.
void copyBytes(const uint8_t* source, uint8_t* dest, uint16_t sourceOffset, uint16_t destOffset,
               uint16_t count);
void fillBytes(uint8_t* dest, uint16_t count, uint8_t value);

}  // namespace intro
