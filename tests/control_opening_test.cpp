// The opening sequence, step by step, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "control/program.h"
#include "display/vga_primitives.h"
#include "effects/palette_animation.h"
#include "effects/walkers.h"
#include "effects/wave_edge.h"
#include "pager/text_pager.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

// Drives the opening's steps on a simulated PC and checks the screen, the palette and the time
// that passes. SetUp runs startup inside pc::run and ends it with exit code 0, so the tests begin
// where startup leaves off. They then call the steps they need in the order of the opening. Time
// comes from the virtual clock, which allows exact durations and refresh counts.
struct OpeningTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host, {}, 3);
    ASSERT_EQ(pc::run([] {
                startup();
                pc::exitProcess(0);
              }),
              0);
  }
  static std::array<uint8_t, 3> colour(uint8_t e) { return {workPalette[3 * e], workPalette[3 * e + 1], workPalette[3 * e + 2]}; }
  static std::array<uint8_t, 3> rgb(int r, int g, int b) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
  }
};

TEST_F(OpeningTest, StartupLeavesABlackScreenWithThePicturePaletteUploaded) {
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(screen[i], 0);
  EXPECT_EQ(colour(1), rgb(18, 18, 40));
  EXPECT_EQ(pc::videoMode(), 0x13);
}

TEST_F(OpeningTest, TheRevealCopiesThePictureFromBothEdgesVisiblyOverAThirdOfASecond) {
  host.recordFrames = true;
  const pc::Nanos start = pc::now();
  revealPicture();
  EXPECT_EQ(0, std::memcmp(screen, pictureBuffer, 64000));
  // 704,000 bytes are eleven times the 64,000 of a screen.
  EXPECT_EQ(pc::now() - start, 704000 * pc::framebufferByteCost);
  ASSERT_GE(host.frames.size(), 20u);
  // A frame in the middle of the reveal: top and bottom rows there, the middle still black.
  const auto& mid = host.frames[host.frames.size() / 2].pixels;
  EXPECT_EQ(0, std::memcmp(mid.data(), pictureBuffer, 320 * 20));
  EXPECT_EQ(0, std::memcmp(mid.data() + 180 * 320, pictureBuffer + 180 * 320, 320 * 20));
  // These are rows 99 and 100, the last that a copy from both edges reaches.
  EXPECT_TRUE(std::all_of(mid.begin() + 99 * 320, mid.begin() + 101 * 320, [](uint8_t p) { return p == 0; }));
}

TEST_F(OpeningTest, TheRampsFlashTheBorderAndLeaveTheFigureNineIn44Refreshes) {
  revealPicture();
  tintEdgeRegion();
  // The refresh whose retrace the first upload meets.
  int64_t first = pc::refreshAt(pc::now());
  // If this refresh's retrace is already over, the first upload has to wait for the next one, and
  // counting from here would give one too many.
  if (pc::now() >= pc::retraceEnd(first)) ++first;
  brightenDots();
  EXPECT_EQ(colour(0), rgb(63, 63, 63));
  EXPECT_EQ(colour(72), rgb(63, 63, 63));
  for (uint8_t e = 73; e <= 143; ++e) ASSERT_EQ(colour(e), rgb(60, 60, 61)) << int(e);

  dimDotsToDigit();
  // The 1 is added because the first and the last refresh both count.
  EXPECT_EQ(pc::refreshAt(pc::now()) - first + 1, 44) << "44 uploads, one a refresh";
  EXPECT_EQ(colour(0), rgb(18, 18, 40)) << "the border takes the background colour";
  EXPECT_EQ(colour(72), rgb(20, 20, 45));
  int bright = 0;
  for (uint8_t d = 1; d < 72; ++d) {
    // Entry 72 + d belongs to dot d. A dot marked 4 keeps its bright colour and the others dim;
    // dot 0 is checked by itself above.
    const bool lit = digitBitmaps[0][d] == 4;
    EXPECT_EQ(colour(static_cast<uint8_t>(72 + d)), lit ? rgb(60, 60, 61) : rgb(21, 21, 45)) << int(d);
    bright += lit;
  }
  EXPECT_EQ(bright, 16);
}

TEST_F(OpeningTest, TheDimmingRampEndsAtItsStatedColoursBeforeTheFinalCopies) {
  brightenDots();
  // The last scan-out of the ramp shows its 21st step: the final copies'
  // upload comes after it.
  host.recordFrames = true;
  dimDotsToDigit();
  ASSERT_GE(host.frames.size(), 2u);
  const auto& dac = host.frames[host.frames.size() - 1].dac;  // shows the ramp's last step
  EXPECT_EQ(dac[0], 21);
  EXPECT_EQ(dac[1], 21);
  EXPECT_EQ(dac[2], 42);
  EXPECT_EQ(dac[3 * 72 + 2], 45);
}

// The whole opening: each of its steps shows or leaves its mark.
TEST_F(OpeningTest, TheOpeningRunsEveryStepAndHandsTheLoopItsStart) {
  const pc::Nanos start = pc::now();
  fadeLevel = 0;
  host.recordFrames = true;
  playOpening();
  // the reveal (a third of a second) and the two ramps (44 refreshes)
  EXPECT_GE(pc::refreshAt(pc::now()) - pc::refreshAt(start), 23 + 44);
  const auto shows = [&](const auto& holds) {
    return std::any_of(host.frames.begin(), host.frames.end(), [&](const auto& f) { return holds(f.dac); });
  };
  EXPECT_TRUE(shows([](const std::vector<uint8_t>& dac) { return dac[0] == 63 && dac[3 * 72] == 63; }))
      << "the border's white flash";
  EXPECT_TRUE(shows([](const std::vector<uint8_t>& dac) {
    for (uint8_t d = 1; d < 72; ++d) {
      if (dac[3 * (72 + d)] != (digitBitmaps[0][d] == 4 ? 60 : 21)) return false;
    }
    return dac[0] == 18 && dac[2] == 40;
  })) << "the figure nine";
  const auto& last = host.frames.back().pixels;
  int asRevealed = 0;
  for (int i = 0; i < 64000; ++i) asRevealed += last[i] == pictureBuffer[i];
  EXPECT_GT(asRevealed, 32000) << "the picture revealed, but for the band and the plasma";
  EXPECT_EQ(fadeLevel, 63);
  EXPECT_EQ(0, std::memcmp(basePalette, workPalette, 768));
}

TEST_F(OpeningTest, InitFrameStateGivesTheLoopItsStartAndCopiesThePalette) {
  workPalette[3 * 200] = 33;
  // whatever a run before left
  blendStep = blendLength = 9;
  walkerStepCount = 9;
  bannerPhase = 9;
  pagerCursor = pagerDelay = pagerPage = 9;
  pagerErasing = 1;
  quitRequested = 1;
  fadeLevel = 9;
  initFrameState();
  EXPECT_EQ(blendStep, 0);
  EXPECT_EQ(blendLength, 0);
  EXPECT_EQ(walkerStepCount, 1);
  EXPECT_EQ(bannerPhase, 0);
  EXPECT_EQ(pagerCursor, 0);
  EXPECT_EQ(pagerDelay, 0);
  EXPECT_EQ(pagerPage, 1);
  EXPECT_EQ(pagerErasing, 0);
  EXPECT_EQ(fadeLevel, 63);
  EXPECT_EQ(quitRequested, 0);
  EXPECT_EQ(0, std::memcmp(basePalette, workPalette, 768));
}

}  // namespace

// Start-up draws once after seeding: entry 0 of the edge speeds is the first
// number below 1000 that the freshly seeded generator gives, the other three
// keep their initial values. The reference draws the same way on a second
// machine of the same seed, so the table holds whatever generator the PC uses.
TEST(StartupDraws, EdgeSpeedZeroIsTheSeedsFirstDrawBelowAThousand) {
  for (const uint64_t seed : {0ULL, 1ULL, 2ULL, 3ULL, 7ULL, 42ULL, 1000ULL, 123456789ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    SCOPED_TRACE(seed);
    uint32_t first = 0;
    testing_support::TestHost reference;
    testing_support::powerOnForTest(reference, {}, seed);
    ASSERT_EQ(pc::run([&] {
                pc::seedRandom();
                first = pc::randomBelow(1000);
                pc::exitProcess(0);
              }),
              0);
    testing_support::TestHost host;
    testing_support::powerOnForTest(host, {}, seed);
    ASSERT_EQ(pc::run([] {
                loadProgram();
                startup();
                pc::exitProcess(0);
              }),
              0);
    EXPECT_EQ(edgeSpeed[0], first);
    EXPECT_EQ(std::vector<uint16_t>(edgeSpeed + 1, edgeSpeed + 4), (std::vector<uint16_t>{700, 1243, 963}));
  }
}
