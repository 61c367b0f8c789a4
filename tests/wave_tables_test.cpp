// edgeWave and barWave: sample entries, the entries next to a half, and the
// shape properties that the wave edge and the banner rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "display/wave_tables.h"

using namespace intro;

namespace {

struct Sample {
  int index;
  int value;
};

TEST(EdgeWave, SampleEntriesIncludingThoseNextToAHalf) {
  buildEdgeWave();
  // 43 is 113.504 and 182 is 21.498 before rounding.
  const Sample samples[] = {{0, 70},   {1, 71},   {2, 72},  {3, 74},   {32, 105}, {43, 114},
                            {64, 120}, {128, 70}, {160, 35}, {182, 21}, {192, 20}, {255, 69}};
  for (const Sample& s : samples) EXPECT_EQ(edgeWave[s.index], s.value) << "entry " << s.index;
}

TEST(EdgeWave, OneSinePeriodAroundSeventyWithFlatPeaks) {
  buildEdgeWave();
  for (int i = 1; i < 256; ++i) EXPECT_EQ(edgeWave[i] + edgeWave[256 - i], 140) << i;
  EXPECT_EQ(std::accumulate(edgeWave, edgeWave + 256, 0), 17920);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(edgeWave[i] == 120, i >= 59 && i <= 69) << i;
    EXPECT_EQ(edgeWave[i] == 20, i >= 187 && i <= 197) << i;
    EXPECT_GE(edgeWave[i], 20);
    EXPECT_LE(edgeWave[i], 120);
  }
}

TEST(BarWave, SampleEntriesIncludingOneNextToAHalf) {
  buildBarWave();
  // 42 is 28 + round(-23.49).
  const Sample samples[] = {{0, 1},    {16, 2},   {42, 5},   {64, 9},   {128, 28},
                            {192, 47}, {256, 55}, {384, 28}, {511, 1}};
  for (const Sample& s : samples) EXPECT_EQ(barWave[s.index], s.value) << "entry " << s.index;
}

TEST(BarWave, ASymmetricSwingThatRestsOnBothEndsAndStepsByOneAtMost) {
  buildBarWave();
  for (int i = 1; i < 512; ++i) EXPECT_EQ(barWave[i], barWave[512 - i]) << i;
  EXPECT_EQ(std::accumulate(barWave, barWave + 512, 0), 14336);
  for (int i = 0; i < 512; ++i) {
    EXPECT_EQ(barWave[i] == 1, i <= 15 || i >= 497) << i;
    EXPECT_EQ(barWave[i] == 55, i >= 241 && i <= 271) << i;
    // The banner window moves by one column a frame at most, also across the wrap.
    EXPECT_LE(std::abs(barWave[i] - barWave[(i + 1) % 512]), 1) << i;
  }
}

}  // namespace
