#pragma once
// Program control: the main routine, its four phases, the opening steps and
// the frame loop's own steps, with the program-wide state they own.
#include <cstdint>

namespace intro {

extern uint8_t autoExit;       // 1: end after the fifth page; 0: repeat until Esc
extern uint8_t quitRequested;  // set by Esc or by the pager's last wipe
extern uint8_t fadeLevel;      // 63 = full brightness .. 0 = black, ends the loop
extern uint8_t* pictureBuffer;  // 64,000-byte heap block
extern uint8_t* plasmaField;    // 17,000-byte heap block

inline constexpr uint16_t pictureBufferSize = 64000;
inline constexpr uint16_t plasmaFieldSize = 17000;

// The main routine: startup, playOpening, runFrameLoop, shutdown.
void runIntro();

void startup();
void shutdown();

void playOpening();
void revealPicture();
void brightenDots();
void dimDotsToDigit();
void initFrameState();

void runFrameLoop();
void runFrame();  // one pass of the loop: the seven steps in their order
void fadeAndPresent();
void handleKey();

}  // namespace intro
