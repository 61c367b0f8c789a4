// Placeholder until the walkers land.
#include "effects/walkers.h"
namespace intro {
Walker walkers[walkerCount + 1];
uint16_t walkerStepCount;
void initWalkers() {}
void moveWalkers() {}
void stepWalker(int) {}
}  // namespace intro
