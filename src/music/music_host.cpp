// Placeholder until the music lands.
#include "music/music_host.h"
#include "pc/pc.h"
namespace intro {
// Keeps the music interface without any sound: switching and stopping just record a song number,
// while loadPlayer still takes its heap block.
uint8_t currentSong;
uint8_t* playerImage;
void loadPlayer() { playerImage = static_cast<uint8_t*>(pc::heapAlloc(playerImageSize)); }
void setSong(const uint8_t*, size_t) {}
void startSong(uint8_t, uint8_t) {}
void stopSong() {}
void switchSong(uint8_t n) { currentSong = n; }
void musicOff() { currentSong = 0; }
}  // namespace intro
