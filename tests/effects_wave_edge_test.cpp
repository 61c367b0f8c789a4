// The wave edge: the boundary rows, the phase advance, the first band and the
// tint pass that keeps the band even from frame to frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "display/vga_primitives.h"
#include "display/wave_tables.h"
#include "effects/wave_edge.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

using Four = std::array<uint16_t, 4>;

// Checks the wavy boundary between a tinted band on the left and the plain picture. renderEdgeRows
// turns the four phases and speeds into one boundary column per row in edgeNew, and tintEdgeRegion
// paints the first band from it and records it in edgeOld. From then on updateWaveEdge changes
// only the columns between the old and the new boundary, so edgeOld must always describe what is
// on the screen. These arrays are globals, and the lookup table has to be built before any row is
// rendered.
struct WaveEdgeTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host);
    buildEdgeWave();
  }
  static void set(const Four& phases, const Four& speeds) {
    std::copy(phases.begin(), phases.end(), edgePhase);
    std::copy(speeds.begin(), speeds.end(), edgeSpeed);
  }
  // A phase whose high byte indexes an edgeWave entry of the given value.
  static uint16_t phaseFor(uint8_t value) {
    const uint8_t* at = std::find(edgeWave, edgeWave + 256, value);
    EXPECT_NE(at, edgeWave + 256) << "no entry " << int(value);
    // The low byte is 0 and the tests pair this phase with zero speeds, so every row reads this
    // one entry. With all four phases alike the mean is the value itself.
    return static_cast<uint16_t>((at - edgeWave) << 8);
  }
  // A picture-like screen: the artwork's colours 1..4 and a few odd values.
  static std::vector<uint8_t> fillPattern() {
    std::vector<uint8_t> picture(screenSize);
    // Every seventh pixel is 240 or more, so adding the tint of 32 passes 255 and wraps to 16..31.
    // The tint can only be taken off again if both directions work modulo 256.
    for (int i = 0; i < screenSize; ++i) picture[i] = static_cast<uint8_t>(i % 7 == 0 ? 240 + i % 16 : 1 + i % 4);
    std::copy(picture.begin(), picture.end(), screen);
    return picture;
  }
};

struct RowCase {
  const char* name;
  Four phases, speeds;
};

TEST_F(WaveEdgeTest, RowsAreTheMeanOfFourLookupsAtExactPhasesModulo65536) {
  const RowCase cases[] = {
      {"start values", {0, 4376, 55, 66}, {517, 700, 1243, 963}},
      {"all zero speeds", {0x4000, 0x0000, 0xC000, 0x2000}, {0, 0, 0, 0}},
      {"key 3", {123, 4567, 8901, 23456}, {16000, 16000, 16000, 16000}},
      {"key 4, many wraps a frame", {65535, 1, 40000, 12345}, {32000, 32000, 32000, 32000}},
      {"largest speeds", {65535, 65535, 0, 1}, {65535, 65534, 65533, 40000}},
  };
  for (const RowCase& c : cases) {
    set(c.phases, c.speeds);
    renderEdgeRows();
    for (int r = 0; r < 200; ++r) {
      unsigned sum = 0;
      for (int k = 0; k < 4; ++k) {
        // The exact phase is formed in 64 bits and reduced once, as a reference for 16-bit
        // stepping. With phase and speed 65535, row 199 gives 201 x 65535, which is 65335 modulo
        // 65536 and so entry 255.
        const uint64_t exact = (uint64_t{c.phases[k]} + uint64_t(r + 1) * c.speeds[k]) % 65536;
        sum += edgeWave[exact >> 8];
      }
      ASSERT_EQ(edgeNew[r], sum / 4) << c.name << ", row " << r;
    }
    EXPECT_TRUE(std::equal(c.phases.begin(), c.phases.end(), edgePhase)) << c.name << ": phases must stay";
  }
}

TEST_F(WaveEdgeTest, RowZeroAlreadyUsesPhasePlusSpeed) {
  // Each row moves the lookups a quarter period on: entries 64, 128, 192, 0.
  set({0, 0, 0, 0}, {0x4000, 0x4000, 0x4000, 0x4000});
  renderEdgeRows();
  EXPECT_EQ(edgeNew[0], 120);
  EXPECT_EQ(edgeNew[1], 70);
  EXPECT_EQ(edgeNew[2], 20);
  EXPECT_EQ(edgeNew[3], 70);
  EXPECT_EQ(edgeNew[199], 70);  // phase + 200 x speed: entry 0
}

TEST_F(WaveEdgeTest, WithAllSpeedsZeroEveryRowHasTheSameBoundaryAndNothingMoves) {
  set({0x4000, 0x0000, 0xC000, 0x2000}, {0, 0, 0, 0});  // 120, 70, 20, 105
  renderEdgeRows();
  advanceEdgePhases();
  tintEdgeRegion();
  const std::vector<uint8_t> banded(screen, screen + screenSize);
  for (int frame = 0; frame < 3; ++frame) {
    // With the boundary unmoved no column is crossed, so repeated updates must not add the tint a
    // second time.
    updateWaveEdge();
    for (int r = 0; r < 200; ++r) ASSERT_EQ(edgeNew[r], 78) << r;  // floor(315 / 4)
    EXPECT_TRUE(std::equal(banded.begin(), banded.end(), screen));
  }
}

TEST_F(WaveEdgeTest, PhasesZeroAndOneGoForwardTwoAndThreeBackwardWithWrapAround) {
  set({65000, 100, 5, 0}, {1000, 65535, 10, 1});
  // 65000 + 1000 = 66000 wraps to 464, and 5 - 10 = -5 wraps to 65531.
  advanceEdgePhases();
  EXPECT_EQ(edgePhase[0], 464);
  EXPECT_EQ(edgePhase[1], 99);
  EXPECT_EQ(edgePhase[2], 65531);
  EXPECT_EQ(edgePhase[3], 65535);
}

TEST_F(WaveEdgeTest, TheFirstBandTintsColumnsZeroToTheBoundaryOfEveryRow) {
  const std::vector<uint8_t> picture = fillPattern();
  set({0, 4376, 55, 66}, {517, 700, 1243, 963});
  renderEdgeRows();
  tintEdgeRegion();
  for (int r = 0; r < 200; ++r) {
    EXPECT_EQ(edgeOld[r], edgeNew[r]) << r;
    for (int x = 0; x < 320; ++x) {
      const int i = r * 320 + x;
      // The boundary column itself belongs to the band, hence <= here and ranges such as 41..45 in
      // the crossing test.
      const uint8_t expected = x <= edgeNew[r] ? static_cast<uint8_t>(picture[i] + 32) : picture[i];
      ASSERT_EQ(screen[i], expected) << "row " << r << ", column " << x;
    }
  }
}

struct TintCase {
  int row;
  uint8_t oldEdge;
};

TEST_F(WaveEdgeTest, TheTintPassTouchesOnlyThePixelsThatCrossedTheBoundary) {
  const std::vector<uint8_t> picture = fillPattern();
  // Rows whose band grows from 40, stays at 45 and shrinks from 50; a pixel
  // of 240 in the crossed columns enters the band as 16.
  const TintCase rows[] = {{10, 40}, {11, 45}, {12, 50}};
  for (const TintCase& c : rows) {
    // Writing edgeOld by hand makes the update believe the band stood there; no tint is on the
    // screen yet, which is why only differences are compared.
    edgeOld[c.row] = c.oldEdge;
    screen[c.row * 320 + 43] = 240;
    screen[c.row * 320 + 48] = 240;
  }
  const std::vector<uint8_t> before(screen, screen + screenSize);
  const uint16_t to45 = phaseFor(45);
  set({to45, to45, to45, to45}, {0, 0, 0, 0});
  updateWaveEdge();

  // The difference is taken modulo 256, so a tint removed shows as 256 - 32 = 224 and wrapped
  // pixels compare like the others.
  auto delta = [&](int row, int x) { return static_cast<uint8_t>(screen[row * 320 + x] - before[row * 320 + x]); };
  for (int x = 0; x < 320; ++x) {
    EXPECT_EQ(delta(10, x), x >= 41 && x <= 45 ? 32 : 0) << "growing row, column " << x;
    EXPECT_EQ(delta(11, x), 0) << "unchanged row, column " << x;
    EXPECT_EQ(delta(12, x), x >= 46 && x <= 50 ? 256 - 32 : 0) << "shrinking row, column " << x;
  }
  EXPECT_EQ(screen[10 * 320 + 43], 16);
  EXPECT_EQ(screen[12 * 320 + 48], 208);
  for (const TintCase& c : rows) EXPECT_EQ(edgeOld[c.row], 45);

  // Back from 45 to 40: the growing row gets its five pixels back exactly.
  const uint16_t to40 = phaseFor(40);
  set({to40, to40, to40, to40}, {0, 0, 0, 0});
  // The pixel of 240 that became 16 has 32 taken off and wraps back to 240.
  updateWaveEdge();
  EXPECT_TRUE(std::equal(before.begin() + 10 * 320, before.begin() + 11 * 320, screen + 10 * 320));
  EXPECT_EQ(screen[10 * 320 + 43], 240);
}

TEST_F(WaveEdgeTest, TheBandStaysEvenThroughFramesOfEverySpeedPreset) {
  const std::vector<uint8_t> picture = fillPattern();
  set({0, 4376, 55, 66}, {517, 700, 1243, 963});
  renderEdgeRows();
  advanceEdgePhases();
  tintEdgeRegion();
  const Four presets[] = {{517, 700, 1243, 963}, {16000, 16000, 16000, 16000}, {32000, 32000, 32000, 32000},
                          {812, 301, 999, 450},  {3999, 300, 640, 999},        {8000, 8000, 8000, 8000},
                          {3000, 3699, 3001, 3350}};
  // The speeds change between presets without repainting the band. A column missed or tinted twice
  // would stay wrong, so comparing the whole screen after each of the 280 frames catches it.
  for (const Four& speeds : presets) {
    std::copy(speeds.begin(), speeds.end(), edgeSpeed);
    for (int frame = 0; frame < 40; ++frame) {
      updateWaveEdge();
      for (int r = 0; r < 200; ++r) {
        // The boundary is a mean of table entries, which run from 20 to 120, so it can't leave
        // that range.
        ASSERT_GE(edgeOld[r], 20);
        ASSERT_LE(edgeOld[r], 120);
        for (int x = 0; x < 320; ++x) {
          const int i = r * 320 + x;
          const uint8_t expected = x <= edgeOld[r] ? static_cast<uint8_t>(picture[i] + 32) : picture[i];
          ASSERT_EQ(screen[i], expected) << "speed " << speeds[0] << ", frame " << frame << ", row " << r << ", column " << x;
        }
      }
    }
  }
}

}  // namespace
