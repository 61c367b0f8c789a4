#pragma once
// Program control: the main routine, its four phases, the opening steps and
// the frame loop's own steps.
#include "state/program_state.h"

namespace intro {

// The main routine: startup, playOpening, runFrameLoop, shutdown, after the
// program is loaded.
void runIntro();

// As DOS loads the program: every program-wide variable at the value it is
// declared with, whatever a run before left in it, so that the intro runs a
// second time in the same process (a seek) as it ran the first.
void loadProgram();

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
