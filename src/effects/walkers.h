#pragma once
// The pixel walkers: ten walkers bounce over the upper-left panel, each step
// raising the pixel under it one entry along the green trail ramp.
#include <cstdint>

namespace intro {

struct Walker {
  int8_t vx, vy;      // tenths of a pixel per sub-step
  uint8_t x, y;       // position on the screen
  int8_t accX, accY;  // sub-pixel accumulators
};

inline constexpr int walkerCount = 10;
extern Walker walkers[walkerCount + 1];  // numbered 1..10; entry 0 unused
extern uint16_t walkerStepCount;

void initWalkers();
void moveWalkers();
void stepWalker(int i);

}  // namespace intro
