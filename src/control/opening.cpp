// The opening sequence: reveal, first band, the dot matrix's flash and figure 9,
// the plasma, the walkers, and the frame loop's starting state.
#include <cstring>

#include "assets/assets.h"
#include "control/program.h"
#include "display/vga_primitives.h"
#include "effects/palette_animation.h"
#include "effects/plasma.h"
#include "effects/walkers.h"
#include "effects/wave_edge.h"
#include "pager/text_pager.h"

namespace intro {

namespace {

constexpr int rampSteps = 21;

// Sums are cut to a byte with no clamping, so the callers' step counts and amounts must keep each
// channel within the DAC's 0 to 63.
void addToEntry(Palette& palette, uint8_t entry, int red, int green, int blue) {
  palette[3 * entry] = static_cast<uint8_t>(palette[3 * entry] + red);
  palette[3 * entry + 1] = static_cast<uint8_t>(palette[3 * entry + 1] + green);
  palette[3 * entry + 2] = static_cast<uint8_t>(palette[3 * entry + 2] + blue);
}

void copyEntry(Palette& palette, uint8_t from, uint8_t to) { copyBytes(palette, palette, 3 * from, 3 * to, 3); }

}  // namespace

// The order matters: dimDotsToDigit goes on from the colours brightenDots left in workPalette, and
// initFrameState copies that palette once the steps before it are done.
void playOpening() {
  revealPicture();
  tintEdgeRegion();
  brightenDots();
  dimDotsToDigit();
  generatePlasma();
  initWalkers();
  initFrameState();
}

// Rows i and 199 - i are copied together, so the picture closes in from top and bottom until rows
// 99 and 100 meet. The 11 repeats write the same bytes and only take time.
void revealPicture() {
  for (uint16_t i = 0; i <= 99; ++i) {
    for (int repeat = 0; repeat < 11; ++repeat) {
      copyBytes(pictureBuffer, screen, 320 * i, 320 * i, 320);
      copyBytes(pictureBuffer, screen, 63680 - 320 * i, 63680 - 320 * i, 320);
    }
  }
}

void brightenDots() {
  for (int step = 1; step <= rampSteps; ++step) {
    // Over 21 steps this adds 63, the DAC's full range, to each channel.
    addToEntry(workPalette, entry::border, 3, 3, 3);
    addToEntry(workPalette, entry::dotMatrix, 2, 2, 1);
    for (uint8_t e = entry::dotMatrix + 1; e < entry::dotMatrix + entry::dotCount; ++e) {
      copyEntry(workPalette, entry::dotMatrix, e);
    }
    uploadPalette(workPalette, 0, paletteEntries);
  }
  // Only the first dot's entry takes the border's colour; the others keep the ramp's last one.
  copyEntry(workPalette, entry::border, entry::dotMatrix);
  uploadPalette(workPalette, 0, paletteEntries);
}

void dimDotsToDigit() {
  const uint8_t* figureNine = digitBitmaps[0];
  for (int step = 1; step <= rampSteps; ++step) {
    addToEntry(workPalette, entry::border, -2, -2, -1);
    // Blue stops falling after step 18, so it loses 18 in all while red and green lose 42.
    addToEntry(workPalette, entry::dotMatrix, -2, -2, step <= 18 ? -1 : 0);
    for (uint8_t d = 1; d < entry::dotCount; ++d) {
      // Dots with a nonzero code are left out and stay bright, which draws the figure. Dot 0 is
      // the source of the copies, so it dims whatever its code.
      if (figureNine[d] == 0) copyEntry(workPalette, entry::dotMatrix, static_cast<uint8_t>(entry::dotMatrix + d));
    }
    uploadPalette(workPalette, 0, paletteEntries);
  }
  copyEntry(workPalette, entry::background, entry::border);
  copyEntry(workPalette, entry::tintedBackground, entry::dotMatrix);
  uploadPalette(workPalette, 0, paletteEntries);
}

void initFrameState() {
  blendStep = 0;
  blendLength = 0;
  walkerStepCount = 1;
  bannerPhase = 0;
  pagerCursor = 0;
  pagerDelay = 0;
  pagerPage = 1;
  pagerErasing = 0;
  quitRequested = 0;
  fadeLevel = 63;
  // fadeAndPresent rebuilds workPalette from basePalette every frame, so the opening's final
  // colours must be saved here. At fadeLevel 63 the scaling returns them unchanged.
  std::memcpy(basePalette, workPalette, paletteSize);
}

}  // namespace intro
