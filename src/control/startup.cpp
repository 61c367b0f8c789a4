// The main routine, startup and shutdown.
#include <cstring>

#include "assets/assets.h"
#include "control/program.h"
#include "display/picture.h"
#include "display/vga_primitives.h"
#include "display/wave_tables.h"
#include "effects/wave_edge.h"
#include "music/songs.h"
#include "pager/glyph_grid.h"
#include "pc/pc.h"

namespace intro {

void runIntro() {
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

  autoExit = 1;
  if (pc::argCount() == 1 && (pc::argText(1) == "l" || pc::argText(1) == "L")) autoExit = 0;

  pc::seedRandom();
  edgeSpeed[0] = static_cast<uint16_t>(pc::randomBelow(1000));
  buildEdgeWave();
  renderEdgeRows();
  advanceEdgePhases();
  initTextGrid();
  setSong(songModule1, songModule1Size);
  setVideoMode(graphicsMode);
  buildBarWave();
  blackPalette();
  fillBytes(screen, screenSize, 0);
  decodePicture(pictureData, pictureDataSize, pictureBuffer, workPalette);
  uploadPalette(workPalette, 0, paletteEntries);
  startSong(0, 1);
}

void shutdown() {
  stopSong();
  setVideoMode(textMode);
  pc::exitProcess(0);
}

}  // namespace intro
