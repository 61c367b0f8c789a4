#pragma once
// The songs: the intro hosts the player's code in a heap block, starts and
// stops it, and switches songs on keys 1, 2 and 9. (No platform host: those
// are in src/hosts/.)
#include <cstddef>
#include <cstdint>

namespace intro {

extern uint8_t currentSong;     // 1 or 2: last song started; 0: music off
extern uint8_t* playerImage;    // 2,900-byte heap block
inline constexpr uint16_t playerImageSize = 2900;
extern const uint8_t* songPointer;  // the module the next startSong plays
extern size_t songSize;             // and its length

void loadPlayer();
void setSong(const uint8_t* module, size_t size);
void startSong(uint8_t pollMode, uint8_t chainTimer);
void stopSong();
void switchSong(uint8_t n);
void musicOff();

}  // namespace intro
