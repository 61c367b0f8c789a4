// The main routine, startup and shutdown.
#include <cstring>
#include <type_traits>
#include <vector>

#include "assets/assets.h"
#include "control/program.h"
#include "display/picture.h"
#include "display/vga_primitives.h"
#include "display/wave_tables.h"
#include "effects/palette_animation.h"
#include "effects/plasma.h"
#include "effects/walkers.h"
#include "effects/wave_edge.h"
#include "music/songs.h"
#include "pager/glyph_grid.h"
#include "pager/text_pager.h"
#include "pc/pc.h"

namespace intro {
namespace {

// A program-wide variable and the bytes the program image gives it.
struct ImageBytes {
  void* variable;
  std::vector<uint8_t> loaded;
};

// T is deduced as the whole array for an array variable, so sizeof covers all of it. For a pointer
// such as pictureBuffer only the address is kept, not the memory behind it.
template <typename T>
ImageBytes image(T& variable) {
  // loadProgram writes the bytes back with memcpy, which is valid only for such types.
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&variable);
  return {&variable, std::vector<uint8_t>(bytes, bytes + sizeof(T))};
}

// Taken before main: every one of these is initialised statically.
const ImageBytes programImage[] = {
    image(autoExit),     image(quitRequested), image(fadeLevel),       image(pictureBuffer), image(plasmaField),
    image(workPalette),  image(basePalette),   image(edgeWave),        image(barWave),       image(bannerPhase),
    image(blendStep),    image(blendLength),   image(blendFrom),       image(blendTo),       image(plasmaStepCount),
    image(plasmaProgress), image(walkers),     image(walkerStepCount), image(edgePhase),     image(edgeSpeed),
    image(edgeNew),      image(edgeOld),       image(textGrid),        image(pagerCursor),   image(pagerDelay),
    image(pagerPage),    image(pagerErasing),  image(currentSong),     image(playerImage),   image(songPointer),
    image(songSize),
};

}  // namespace

// A variable left out of programImage would carry its value from one run into the next.
void loadProgram() {
  for (const ImageBytes& v : programImage) std::memcpy(v.variable, v.loaded.data(), v.loaded.size());
}

// loadProgram must come first, because startup sets only some of the variables. runFrameLoop
// returns once the fade has reached 0.
void runIntro() {
  loadProgram();
  startup();
  playOpening();
  runFrameLoop();
  shutdown();
}

void startup() {
  pc::setBreakCheck(false);
  currentSong = 1;
  pictureBuffer = static_cast<uint8_t*>(pc::heapAlloc(pictureBufferSize));
  loadPlayer();  // playerImage directly after pictureBuffer
  plasmaField = static_cast<uint8_t*>(pc::heapAlloc(plasmaFieldSize));

  // Only a single argument l or L clears this; with a second argument beside it, autoExit stays 1.
  autoExit = 1;
  if (pc::argCount() == 1 && (pc::argText(1) == "l" || pc::argText(1) == "L")) autoExit = 0;

  // Seeding precedes the first draw, which gives edgeSpeed[0] a value from 0 to 999; the other
  // entries keep their loaded values.
  pc::seedRandom();
  edgeSpeed[0] = static_cast<uint16_t>(pc::randomBelow(1000));
  buildEdgeWave();
  renderEdgeRows();
  advanceEdgePhases();
  initTextGrid();
  setSong(songModule1, songModule1Size);
  setVideoMode(graphicsMode);
  buildBarWave();
  // Setting a VGA mode loads default colours, so the palette is blacked after it and before the
  // screen is cleared.
  blackPalette();
  fillBytes(screen, screenSize, 0);
  // The picture goes to pictureBuffer, not the screen, so the palette uploaded next colours a
  // cleared screen until revealPicture copies the rows.
  decodePicture(pictureData, pictureDataSize, pictureBuffer, workPalette);
  uploadPalette(workPalette, 0, paletteEntries);
  // Needs the player loaded and the module chosen by setSong above.
  startSong(0, 1);
}

void shutdown() {
  // The player runs from the timer tick, independently of this flow, so it is stopped before the
  // mode change and exit.
  stopSong();
  setVideoMode(textMode);
  pc::exitProcess(0);
}

}  // namespace intro
