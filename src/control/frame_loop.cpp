// The frame loop, its fade and its keys.
#include "control/program.h"
#include "display/palette_math.h"
#include "display/vga_primitives.h"
#include "effects/palette_animation.h"
#include "effects/walkers.h"
#include "effects/wave_edge.h"
#include "music/songs.h"
#include "pager/text_pager.h"
#include "pc/pc.h"

namespace intro {

void runFrameLoop() {
  do {
    runFrame();
  } while (fadeLevel != 0);
}

void runFrame() {
  updateColourBars();
  moveWalkers();
  updateColourCycling();
  fadeAndPresent();
  updateTextPager();
  updateWaveEdge();
  handleKey();
}

void fadeAndPresent() {
  // pagerDelay as the previous frame left it: the fade keeps the pager's pace.
  if (pagerDelay > 2 && quitRequested == 1) --fadeLevel;
  scalePalette(basePalette, workPalette, fadeLevel, 0, paletteEntries);
  uploadPalette(workPalette, 0, paletteEntries);
}

namespace {

constexpr uint8_t keyEsc = 27;

uint16_t speedFrom(uint16_t base, uint32_t spread) { return static_cast<uint16_t>(base + pc::randomBelow(spread)); }

void setAllSpeeds(uint16_t speed) {
  for (uint16_t& s : edgeSpeed) s = speed;
}

// Entry 0 from its own range, then entries 1..3, drawn in index order.
void setSpeeds(uint16_t firstBase, uint32_t firstSpread, uint16_t restBase, uint32_t restSpread) {
  edgeSpeed[0] = speedFrom(firstBase, firstSpread);
  for (int i = 1; i < 4; ++i) edgeSpeed[i] = speedFrom(restBase, restSpread);
}

}  // namespace

void handleKey() {
  if (!pc::keyPressed()) return;
  const uint8_t code = pc::readKey();
  if (code == 0) {
    pc::readKey();  // an extended key's second code is never a command
    return;
  }
  switch (code) {
    case keyEsc: quitRequested = 1; break;
    case '1': switchSong(1); break;
    case '2': switchSong(2); break;
    case '9': musicOff(); break;
    case '3': setAllSpeeds(16000); break;
    case '4': setAllSpeeds(32000); break;
    case '5': setSpeeds(300, 700, 300, 700); break;
    case '6': setSpeeds(3000, 1000, 300, 700); break;
    case '7': setAllSpeeds(8000); break;
    case '8': setSpeeds(3000, 1000, 3000, 700); break;
    default: break;
  }
}

}  // namespace intro
