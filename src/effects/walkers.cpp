// Ten walkers in the upper-left panel: sub-pixel accumulators, a bounce off
// the panel's frame, a random reversal now and then, and a trail of pixels
// brightened one palette entry at a time.
#include "effects/walkers.h"

#include "display/vga_primitives.h"
#include "pc/pc.h"

namespace intro {

Walker walkers[walkerCount + 1];
uint16_t walkerStepCount;

namespace {

// The panel's frame; the inside is x 16..183, y 11..68.
constexpr int frameLeft = 15;
constexpr int frameRight = 184;
constexpr int frameTop = 10;
constexpr int frameBottom = 69;

constexpr int8_t startVx[walkerCount + 1] = {0, 1, 4, 3, 1, 1, 4, 4, 3, 6, 3};
constexpr int8_t startVy[walkerCount + 1] = {0, 1, 2, 6, 3, 4, 2, 4, 1, 3, 1};

constexpr uint8_t plainLimit = 23;
constexpr uint8_t tintedLimit = 54;
constexpr uint16_t reversalCount = 500;
constexpr int8_t tenths = 10;

int8_t negate(int8_t v) { return static_cast<int8_t>(-v); }

void maybeReverse(Walker& w) {
  if (pc::randomUnit() < 0.5) w.vx = negate(w.vx);
  if (pc::randomUnit() < 0.5) w.vy = negate(w.vy);
}

}  // namespace

void initWalkers() {
  pc::seedRandom();
  for (int i = 1; i <= walkerCount; ++i) {
    walkers[i].vx = startVx[i];
    walkers[i].vy = startVy[i];
  }
  for (int i = 1; i <= walkerCount; ++i) {
    Walker& w = walkers[i];
    w.x = static_cast<uint8_t>(16 + pc::randomBelow(168));
    w.y = static_cast<uint8_t>(11 + pc::randomBelow(58));
    maybeReverse(w);
    w.accX = 0;
    w.accY = 0;
  }
}

void moveWalkers() {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 1; i <= walkerCount; ++i) stepWalker(i);
  }
}

void stepWalker(int i) {
  Walker& w = walkers[i];
  if (++walkerStepCount == reversalCount) {
    walkerStepCount = 1;
    maybeReverse(w);  // the accumulators keep their values
  }
  w.accX = static_cast<int8_t>(w.accX + w.vx);
  w.accY = static_cast<int8_t>(w.accY + w.vy);
  int stepX = w.accX / tenths;  // truncated toward zero: -1, 0 or 1
  int stepY = w.accY / tenths;
  if (stepX == 0 && stepY == 0) return;

  if (stepX >= 1) w.accX = static_cast<int8_t>(w.accX - tenths);
  if (stepY >= 1) w.accY = static_cast<int8_t>(w.accY - tenths);
  if (stepX <= -1) w.accX = static_cast<int8_t>(w.accX + tenths);
  if (stepY <= -1) w.accY = static_cast<int8_t>(w.accY + tenths);

  int nx = w.x + stepX;
  int ny = w.y + stepY;
  if (nx == frameLeft || nx == frameRight) {
    stepX = -stepX;
    w.vx = negate(w.vx);
    w.accX = negate(w.accX);
  }
  if (ny == frameTop || ny == frameBottom) {
    stepY = -stepY;
    w.vy = negate(w.vy);
    w.accY = negate(w.accY);
  }
  nx = w.x + stepX;
  ny = w.y + stepY;

  const uint8_t p = getPixel(static_cast<uint16_t>(nx), static_cast<uint16_t>(ny));
  // Plain pixels climb to 23; tinted ones (inside the band) to 54, from 33 up.
  if (p < plainLimit || (p > entry::tintOffset && p < tintedLimit)) {
    putPixel(static_cast<uint16_t>(nx), static_cast<uint16_t>(ny), static_cast<uint8_t>(p + 1));
  }
  w.x = static_cast<uint8_t>(nx);
  w.y = static_cast<uint8_t>(ny);
}

}  // namespace intro
