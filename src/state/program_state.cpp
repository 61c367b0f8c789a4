// The program-wide variables, in static storage for the whole run.
#include "state/program_state.h"

namespace intro {

uint8_t autoExit;
uint8_t quitRequested;
uint8_t fadeLevel;
uint8_t* pictureBuffer;
uint8_t* plasmaField;

}  // namespace intro
