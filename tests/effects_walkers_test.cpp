// The pixel walkers: set-up draws, the accumulator step, the bounce off the
// panel's frame, the two brightening ranges and the random reversals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "display/vga_primitives.h"
#include "effects/walkers.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

// Steps the ten walkers of the panel and compares speeds, positions, accumulators and pixels. A
// sub-step adds the speed to an accumulator; at ten tenths the walker moves one pixel and may
// brighten the one it lands on. The walkers, the screen and walkerStepCount are globals, so each
// test sets up what it relies on before stepping. Expected random values are drawn beforehand from
// the same seed at the same clock.
struct WalkersTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host, {}, 9);
    for (int i = 0; i < 64000; ++i) screen[i] = 4;  // the panel interior's colour everywhere
    // The sub-step that brings this count to 500 draws for a reversal and sets it back to 1, so
    // starting at 1 keeps the short tests clear of reversals.
    walkerStepCount = 1;
  }
  static void place(int i, Walker w) { walkers[i] = w; }
};

// A walker before and after one stepWalker call. In the left case -9 - 6 gives -15, which would
// take x from 16 to 15, onto the frame. Speed and accumulator change sign instead, and paying one
// pixel out of 15 leaves x at 17 and accX at 5.
struct Bounce {
  const char* name;
  Walker before, after;
};

TEST_F(WalkersTest, AWalkerThatWouldStepOntoTheFrameStepsTheOtherWay) {
  // Fields: vx, vy, x, y, accX, accY.
  const Bounce cases[] = {
      {"left", {-6, 0, 16, 40, -9, 0}, {6, 0, 17, 40, 5, 0}},
      {"right", {6, 0, 183, 40, 9, 0}, {-6, 0, 182, 40, -5, 0}},
      {"top", {0, -3, 100, 11, 0, -8}, {0, 3, 100, 12, 0, 1}},
      {"bottom", {0, 4, 100, 68, 0, 7}, {0, -4, 100, 67, 0, -1}},
      {"top-left corner", {-1, -1, 16, 11, -9, -9}, {1, 1, 17, 12, 0, 0}},
      {"bottom-right corner", {3, 2, 183, 68, 8, 9}, {-3, -2, 182, 67, -1, -1}},
      {"next to the frame, no bounce", {-2, 5, 17, 67, -9, 6}, {-2, 5, 16, 68, -1, 1}},
  };
  for (const Bounce& c : cases) {
    place(1, c.before);
    stepWalker(1);
    const Walker& w = walkers[1];
    EXPECT_EQ(w.vx, c.after.vx) << c.name;
    EXPECT_EQ(w.vy, c.after.vy) << c.name;
    EXPECT_EQ(w.x, c.after.x) << c.name;
    EXPECT_EQ(w.y, c.after.y) << c.name;
    EXPECT_EQ(w.accX, c.after.accX) << c.name;
    EXPECT_EQ(w.accY, c.after.accY) << c.name;
  }
}

TEST_F(WalkersTest, ASubStepWithoutAMoveTouchesNoPixel) {
  // The values 0 to 22 all lie in a range that walkers brighten, so a single touched pixel would
  // differ from the copy.
  for (int i = 0; i < 64000; ++i) screen[i] = static_cast<uint8_t>(i % 23);
  const std::vector<uint8_t> before(screen, screen + 64000);
  place(1, {1, -1, 100, 40, 0, 0});
  stepWalker(1);
  EXPECT_EQ(walkers[1].x, 100);
  EXPECT_EQ(walkers[1].y, 40);
  EXPECT_EQ(walkers[1].accX, 1);
  EXPECT_EQ(walkers[1].accY, -1);
  EXPECT_EQ(std::vector<uint8_t>(screen, screen + 64000), before);
}

TEST_F(WalkersTest, SpeedsAreTenthsOfAPixelPerSubStep) {
  struct Pace {
    int8_t speed;
    int subSteps, pixels;
  };
  // The pixels are speed times sub-steps over ten, rounded down: 1 x 9 pays nothing, 4 x 25 pays
  // 10. The five cases take 74 sub-steps together, too few to reach a reversal.
  for (const Pace& p : {Pace{1, 9, 0}, Pace{1, 10, 1}, Pace{6, 10, 6}, Pace{3, 20, 6}, Pace{4, 25, 10}}) {
    place(1, {p.speed, static_cast<int8_t>(-p.speed), 60, 50, 0, 0});
    for (int s = 0; s < p.subSteps; ++s) stepWalker(1);
    EXPECT_EQ(walkers[1].x, 60 + p.pixels) << int(p.speed) << " for " << p.subSteps;
    EXPECT_EQ(walkers[1].y, 50 - p.pixels) << int(p.speed) << " for " << p.subSteps;
  }
}

TEST_F(WalkersTest, PixelsClimbTo23OutsideTheBandAndTo54InsideIt) {
  struct Climb {
    uint8_t before, after;
  };
  const Climb cases[] = {{0, 1},   {4, 5},   {22, 23}, {23, 23}, {24, 24}, {31, 31}, {32, 32}, {33, 34},
                         {36, 37}, {53, 54}, {54, 54}, {55, 55}, {63, 63}, {200, 200}, {255, 255}};
  for (const Climb& c : cases) {
    screen[40 * 320 + 101] = c.before;
    // 9 + 6 = 15 pays one step to x = 101, the pixel prepared above; accY stays 0, so the row does
    // not change.
    place(1, {6, 0, 100, 40, 9, 0});
    stepWalker(1);
    ASSERT_EQ(walkers[1].x, 101);
    EXPECT_EQ(screen[40 * 320 + 101], c.after) << int(c.before);
  }
}

TEST_F(WalkersTest, SetUpDrawsPositionThenSignsWalkerByWalker) {
  const int8_t vx[] = {1, 4, 3, 1, 1, 4, 4, 3, 6, 3};
  const int8_t vy[] = {1, 2, 6, 3, 4, 2, 4, 1, 3, 1};
  pc::seedRandom();  // initWalkers seeds at the same clock, so it draws these numbers
  Walker expected[10];
  // The order of the draws is part of the check. 16 + 0..167 and 11 + 0..57 span exactly the
  // interior, 16..183 by 11..68.
  for (int i = 0; i < 10; ++i) {
    expected[i].x = static_cast<uint8_t>(16 + pc::randomBelow(168));
    expected[i].y = static_cast<uint8_t>(11 + pc::randomBelow(58));
    expected[i].vx = pc::randomUnit() < 0.5 ? static_cast<int8_t>(-vx[i]) : vx[i];
    expected[i].vy = pc::randomUnit() < 0.5 ? static_cast<int8_t>(-vy[i]) : vy[i];
  }
  // Nonzero values everywhere show that initWalkers itself clears the accumulators.
  for (Walker& w : walkers) w = {9, 9, 9, 9, 9, 9};
  initWalkers();
  for (int i = 0; i < 10; ++i) {
    const Walker& w = walkers[i + 1];
    EXPECT_EQ(w.x, expected[i].x) << "walker " << i + 1;
    EXPECT_EQ(w.y, expected[i].y) << "walker " << i + 1;
    EXPECT_EQ(w.vx, expected[i].vx) << "walker " << i + 1;
    EXPECT_EQ(w.vy, expected[i].vy) << "walker " << i + 1;
    EXPECT_EQ(w.accX, 0);
    EXPECT_EQ(w.accY, 0);
  }
}

TEST_F(WalkersTest, TheFirstReversalsGoToWalkerNineInFrame25AndWalkerEightInFrame50) {
  // All walkers slow and in the middle of the panel, so that no bounce changes a sign.
  for (int i = 1; i <= 10; ++i) place(i, {1, 1, 100, 40, 0, 0});
  pc::seedRandom();
  double u[5];
  // Four draws serve the two reversals; the fifth shows at the end that nothing else was drawn.
  for (double& v : u) v = pc::randomUnit();
  pc::seedRandom();
  auto sign = [](double r) { return static_cast<int8_t>(r < 0.5 ? -1 : 1); };
  // The seed of this test makes both reversals flip at least one sign.
  ASSERT_TRUE(u[0] < 0.5 || u[1] < 0.5);
  ASSERT_TRUE(u[2] < 0.5 || u[3] < 0.5);

  auto expectVelocities = [&](int frame, int8_t vx9, int8_t vy9, int8_t vx8, int8_t vy8) {
    for (int i = 1; i <= 10; ++i) {
      const int8_t ex = i == 9 ? vx9 : i == 8 ? vx8 : 1;
      const int8_t ey = i == 9 ? vy9 : i == 8 ? vy8 : 1;
      EXPECT_EQ(walkers[i].vx, ex) << "frame " << frame << ", walker " << i;
      EXPECT_EQ(walkers[i].vy, ey) << "frame " << frame << ", walker " << i;
    }
  };
  // A frame is 20 sub-steps, two rounds over the ten walkers. From 1 the count reaches 500 at
  // sub-step 499, walker 9 in the second round of frame 25, and again 499 later at 998, walker 8
  // in frame 50.
  for (int frame = 1; frame <= 50; ++frame) {
    moveWalkers();
    if (frame == 24) {
      expectVelocities(frame, 1, 1, 1, 1);
      EXPECT_EQ(walkerStepCount, 481);
    }
    if (frame == 25) {
      expectVelocities(frame, sign(u[0]), sign(u[1]), 1, 1);
      EXPECT_EQ(walkerStepCount, 2);  // set back to 1 at walker 9, then walker 10
    }
    if (frame == 49) expectVelocities(frame, sign(u[0]), sign(u[1]), 1, 1);
  }
  expectVelocities(50, sign(u[0]), sign(u[1]), sign(u[2]), sign(u[3]));
  EXPECT_EQ(walkerStepCount, 3);  // 1 after walker 8, then walkers 9 and 10
  EXPECT_EQ(pc::randomUnit(), u[4]) << "two draws a reversal, none otherwise";
}

TEST_F(WalkersTest, ReversalsLeaveTheAccumulatorsAlone) {
  place(3, {2, -5, 100, 40, 7, -3});
  walkerStepCount = 499;
  // The signs are drawn before the speed is added, so accX ends at 9 or 5 and accY at -8 or 2, all
  // short of a pixel.
  stepWalker(3);
  EXPECT_EQ(walkerStepCount, 1);
  EXPECT_EQ(std::abs(walkers[3].vx), 2);
  EXPECT_EQ(std::abs(walkers[3].vy), 5);
  // 7 + vx and -3 + vy with whatever signs were drawn, and no move paid out.
  EXPECT_EQ(walkers[3].accX, 7 + walkers[3].vx);
  EXPECT_EQ(walkers[3].accY, -3 + walkers[3].vy);
}

TEST_F(WalkersTest, InAThousandFramesNoWalkerLeavesThePanelOrWritesOutsideIt) {
  for (int i = 0; i < 64000; ++i) screen[i] = static_cast<uint8_t>(i % 256);
  const std::vector<uint8_t> before(screen, screen + 64000);
  initWalkers();
  for (int frame = 0; frame < 1000; ++frame) {
    moveWalkers();
    for (int i = 1; i <= 10; ++i) {
      const Walker& w = walkers[i];
      ASSERT_TRUE(w.x >= 16 && w.x <= 183 && w.y >= 11 && w.y <= 68) << "walker " << i << ", frame " << frame;
      // Ten tenths are paid out at once as a pixel, so at most nine can remain.
      ASSERT_LE(std::abs(w.accX), 9);
      ASSERT_LE(std::abs(w.accY), 9);
    }
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      // The interior is skipped because walkers brighten it; every other pixel must keep its
      // pattern.
      if (x >= 16 && x <= 183 && y >= 11 && y <= 68) continue;
      ASSERT_EQ(screen[y * 320 + x], before[y * 320 + x]) << x << "," << y;
    }
  }
}

}  // namespace
