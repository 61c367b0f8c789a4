#pragma once
// Program control: the main routine, its four phases, the opening steps and
// the frame loop's own steps.
#include "state/program_state.h"

namespace intro {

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
