// scalePalette and rotatePalette.
#include <gtest/gtest.h>

#include <cstring>

#include "display/palette_math.h"

using namespace intro;

namespace {

// Checks palette scaling and rotation on whole 768-byte palettes, three bytes an entry. Patterned
// or constant palettes go in, and the bytes outside the requested run are compared as well as
// those inside it. Runs are given as a first entry and a count of entries, so entry e begins at
// byte 3 * e.
void fillDistinct(Palette& p) {
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>((i * 7 + i / 3) % 64);
}

TEST(ScalePalette, LevelsScaleEveryComponentWithTheRemainderDropped) {
  struct Case {
    uint8_t level, in, out;
  };
  // The result is in * level / 63 in whole numbers: 32 * 2 / 63 gives 1, while 32 * 1 / 63 and 1 *
  // 62 / 63 both give 0.
  const Case cases[] = {{63, 63, 63}, {63, 17, 17}, {0, 63, 0}, {32, 63, 32}, {32, 2, 1}, {32, 1, 0}, {1, 62, 0}};
  for (const Case& c : cases) {
    Palette source, dest;
    std::memset(source, c.in, sizeof source);
    // 99 lies above the largest component, 63, so a byte that scalePalette missed cannot pass for
    // a result.
    std::memset(dest, 99, sizeof dest);
    scalePalette(source, dest, c.level, 0, 256);
    for (uint8_t b : dest) ASSERT_EQ(b, c.out) << int(c.level) << " x " << int(c.in);
  }
}

TEST(ScalePalette, WritesOnlyTheGivenRunAndMayWorkInPlace) {
  Palette source, dest;
  std::memset(source, 40, sizeof source);
  std::memset(dest, 99, sizeof dest);
  // One entry from entry 10 is bytes 30 to 32, and 40 * 32 / 63 drops to 20.
  scalePalette(source, dest, 32, 10, 1);
  for (int i = 0; i < 768; ++i) EXPECT_EQ(dest[i], (i >= 30 && i < 33) ? 20 : 99) << i;
  // A run that starts past entry 0, at full brightness (the copy) and below it.
  Palette distinct;
  fillDistinct(distinct);
  for (uint8_t level : {uint8_t{63}, uint8_t{45}}) {
    std::memset(dest, 99, sizeof dest);
    scalePalette(distinct, dest, level, 100, 3);
    for (int i = 0; i < 768; ++i) {
      EXPECT_EQ(dest[i], (i >= 300 && i < 309) ? distinct[i] * level / 63 : 99) << int(level) << " at " << i;
    }
  }
  scalePalette(source, source, 32, 0, 256);
  EXPECT_EQ(source[767], 20);
}

struct Rotation {
  int8_t amount;
  int expectedOrder[3];  // which former entry each of 0..2 holds afterwards
};

TEST(RotatePalette, RotatesARunByPositiveAndNegativeAmounts) {
  // A positive amount moves colours to higher entries and wraps the last to the front; 3 and -3
  // are full turns of a three-entry run and change nothing.
  const Rotation cases[] = {{1, {2, 0, 1}}, {-1, {1, 2, 0}}, {3, {0, 1, 2}}, {-3, {0, 1, 2}}, {0, {0, 1, 2}}};
  for (const Rotation& c : cases) {
    Palette p, before;
    fillDistinct(p);
    std::memcpy(before, p, sizeof p);
    rotatePalette(p, 0, 3, c.amount);
    for (int e = 0; e < 3; ++e) {
      EXPECT_EQ(0, std::memcmp(p + 3 * e, before + 3 * c.expectedOrder[e], 3)) << int(c.amount) << " entry " << e;
    }
    EXPECT_EQ(0, std::memcmp(p + 9, before + 9, 768 - 9));
  }
}

TEST(RotatePalette, ThePlasmaRangeMovesDownAndComesBackAfter64Steps) {
  Palette p, before;
  fillDistinct(p);
  std::memcpy(before, p, sizeof p);
  rotatePalette(p, 191, 64, -1);
  EXPECT_EQ(0, std::memcmp(p + 3 * 191, before + 3 * 192, 3 * 63));
  EXPECT_EQ(0, std::memcmp(p + 3 * 254, before + 3 * 191, 3));
  EXPECT_EQ(0, std::memcmp(p + 3 * 190, before + 3 * 190, 3));
  EXPECT_EQ(0, std::memcmp(p + 3 * 255, before + 3 * 255, 3));
  // Starts at 1 because one step was already made above; 63 more complete the turn of 64.
  for (int i = 1; i < 64; ++i) rotatePalette(p, 191, 64, -1);
  EXPECT_EQ(0, std::memcmp(p, before, 768));
}

}  // namespace
