// The banner sliding over the dot matrix and the flowing plasma colours: both
// change palette entries only, never a pixel.
#include "effects/palette_animation.h"

#include "assets/assets.h"
#include "display/palette_math.h"
#include "display/vga_primitives.h"
#include "display/wave_tables.h"
#include "pc/pc.h"

namespace intro {

uint16_t bannerPhase;
uint8_t blendStep;
uint8_t blendLength;
uint8_t blendFrom[3];
uint8_t blendTo[3];

namespace {

constexpr uint8_t matrixRows = 8;
constexpr uint8_t matrixColumns = 9;
constexpr uint16_t bannerPeriod = 512;
constexpr uint8_t plasmaCount = entry::plasmaLast - entry::plasmaFirst + 1;

}  // namespace

void showBannerWindow(uint8_t position) {
  for (uint8_t i = 0; i < matrixRows; ++i) {
    for (uint8_t j = 0; j < matrixColumns; ++j) {
      const uint8_t code = bannerCodes[i][position - 1 + j];
      const uint8_t dot = static_cast<uint8_t>(entry::dotMatrix + matrixColumns * i + j);
      copyBytes(workPalette, workPalette, 3 * (entry::dotColours + code), 3 * dot, 3);
    }
  }
}

void updateColourBars() {
  const uint8_t position = barWave[bannerPhase];
  if (++bannerPhase == bannerPeriod) bannerPhase = 0;
  // The code colours come from last frame's faded workPalette, so during the
  // fade-out the dots are scaled twice and darken ahead of the picture.
  showBannerWindow(position);
  copyBytes(workPalette, basePalette, 3 * entry::dotMatrix, 3 * entry::dotMatrix, 3 * entry::dotCount);
}

void updateColourCycling() {
  if (blendStep == blendLength) {
    blendLength = static_cast<uint8_t>(10 + pc::randomBelow(33));
    blendStep = 1;
    for (uint8_t& component : blendTo) component = static_cast<uint8_t>(pc::randomBelow(64));
    copyBytes(workPalette, blendFrom, 3 * entry::plasmaLast, 0, 3);
  }
  rotatePalette(basePalette, entry::plasmaFirst, plasmaCount, -1);
  for (int c = 0; c < 3; ++c) {
    const double d = (static_cast<double>(blendTo[c]) - blendFrom[c]) / blendLength;
    const double e = d * blendStep;
    workPalette[3 * entry::plasmaLast + c] = static_cast<uint8_t>(blendFrom[c] + static_cast<int>(e));
  }
  copyBytes(workPalette, basePalette, 3 * entry::plasmaLast, 3 * entry::plasmaLast, 3);
  ++blendStep;
}

}  // namespace intro
