#pragma once
// The program-wide state that several subsystems read: the run's mode, its
// end, and the two heap blocks startup allocates.
#include <cstdint>

namespace intro {

extern uint8_t autoExit;       // 1: end after the fifth page; 0: repeat until Esc
extern uint8_t quitRequested;  // set by Esc or by the pager's last wipe
extern uint8_t fadeLevel;      // 63 = full brightness .. 0 = black, ends the loop
extern uint8_t* pictureBuffer;  // 64,000-byte heap block
extern uint8_t* plasmaField;    // 17,000-byte heap block

inline constexpr uint16_t pictureBufferSize = 64000;
inline constexpr uint16_t plasmaFieldSize = 17000;

}  // namespace intro
