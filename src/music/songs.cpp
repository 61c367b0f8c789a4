// The player hosted in its heap block, its start and stop, and song switching.
#include "music/songs.h"

#include "assets/assets.h"
#include "pc/hsc_player.h"
#include "pc/pc.h"

namespace intro {

uint8_t currentSong;
uint8_t* playerImage;
const uint8_t* songPointer;
size_t songSize;

// The block keeps its place in the heap, though no machine code is copied
// into it: the player here is the PC's own.
void loadPlayer() { playerImage = static_cast<uint8_t*>(pc::heapAlloc(playerImageSize)); }

void setSong(const uint8_t* module, size_t size) {
  songPointer = module;
  songSize = size;
}

void startSong(uint8_t pollMode, uint8_t chainTimer) {
  pc::PlayerCall call;
  call.function = pc::PlayerCall::start;
  call.pollMode = pollMode;
  call.chainTimer = chainTimer;
  call.module = songPointer;
  call.moduleSize = songSize;
  pc::hscPlayer(call);
}

void stopSong() {
  pc::PlayerCall call;
  call.function = pc::PlayerCall::stop;
  pc::hscPlayer(call);
}

void switchSong(uint8_t n) {
  if (currentSong == n) return;  // the song that plays goes on
  currentSong = n;
  stopSong();
  if (n == 1) {
    setSong(songModule1, songModule1Size);
  } else {
    setSong(songModule2, songModule2Size);
  }
  startSong(0, 1);
}

void musicOff() {
  if (currentSong == 0) return;
  currentSong = 0;
  stopSong();
}

}  // namespace intro
