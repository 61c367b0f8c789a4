// The fractal plasma: the figures of a generation that do not depend on the
// random numbers, the midpoint and centre rules, the count-down and the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "assets/assets.h"
#include "control/program.h"
#include "display/vga_primitives.h"
#include "effects/plasma.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

uint8_t& cell(int x, int y) { return plasmaField[y * 160 + x]; }

// Numbers the generator gives after a seed at the present clock. Seeding
// again at the same clock (nothing has moved it) replays them, so the next
// number drawn after some work tells how many that work has drawn.
struct Replay {
  std::vector<uint32_t> corners;  // the first draws, as randomBelow(64)
  std::vector<double> units;      // the draws after them, as randomUnit
  // Foresees up to `count` unit draws after the corners.
  explicit Replay(size_t count, size_t cornerCount = 0) {
    pc::seedRandom();
    for (size_t i = 0; i < cornerCount; ++i) corners.push_back(pc::randomBelow(64));
    for (size_t i = 0; i <= count; ++i) units.push_back(pc::randomUnit());
    pc::seedRandom();
  }
  // How many numbers have been drawn since the seed, judged by the next one.
  size_t drawn() const {
    const double next = pc::randomUnit();
    const auto at = std::find(units.begin(), units.end(), next);
    EXPECT_NE(at, units.end()) << "more numbers drawn than foreseen";
    return corners.size() + static_cast<size_t>(at - units.begin());
  }
};

struct PlasmaTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host, {}, 5);
    ASSERT_EQ(pc::run([] {
                startup();
                pc::exitProcess(0);
              }),
              0);
    std::memset(plasmaField, 0, plasmaFieldSize);
    plasmaStepCount = 0;
    plasmaProgress = 0;
  }
  // Lets the clock reach the next scan-out, so that the last upload is seen.
  static void scanOutNow() {
    const int64_t r = pc::refreshAt(pc::now()) + 1;
    while (pc::now() < pc::refreshStart(r)) pc::inPort(0x3C8);
  }
  // Whether the frame's dots show `codes` (72 dot codes) in its code colours.
  static bool showsCodes(const testing_support::RecordedFrame& f, const uint8_t* codes) {
    for (int e = 0; e < 72; ++e) {
      if (std::memcmp(&f.dac[3 * (72 + e)], &f.dac[3 * (67 + codes[e])], 3) != 0) return false;
    }
    return true;
  }
};

TEST_F(PlasmaTest, AGenerationFillsEveryCellWith9173SubdivisionsAnd12003MidpointDraws) {
  for (int i = 0; i < 64000; ++i) screen[i] = static_cast<uint8_t>(1 + i % 5);
  std::memset(plasmaField, 0xEE, plasmaFieldSize);  // generatePlasma clears what it uses
  const std::vector<uint8_t> screenBefore(screen, screen + 64000);
  const std::vector<uint8_t> tailBefore(plasmaField + 16000, plasmaField + 17000);

  // The generation seeds at this clock too: four corner draws, then the midpoints.
  const Replay replay(16000, 4);
  generatePlasma();
  EXPECT_EQ(replay.drawn(), 4u + 12003u);

  const int corners[4][2] = {{0, 0}, {157, 0}, {157, 97}, {0, 97}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cell(corners[k][0], corners[k][1]), 192 + replay.corners[k]) << "corner " << k;
  }
  EXPECT_EQ(plasmaStepCount, 9173u);
  EXPECT_EQ(plasmaProgress, 9u);

  for (int y = 0; y <= 97; ++y) {
    for (int x = 0; x <= 157; ++x) {
      ASSERT_GE(cell(x, y), 191) << x << "," << y;  // 0 would be a cell never filled
    }
    if (y < 97) {
      EXPECT_TRUE(cell(158, y) == 0 && cell(159, y) == 0) << "row " << y << " past column 157";
    }
  }
  EXPECT_TRUE(std::all_of(plasmaField + 97 * 160 + 158, plasmaField + 16000, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(tailBefore.begin(), tailBefore.end(), plasmaField + 16000));

  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool inPanel = x >= 157 && x <= 314 && y >= 97 && y <= 194;
      const uint8_t expected = inPanel ? cell(x - 157, y - 97) : screenBefore[y * 320 + x];
      ASSERT_EQ(screen[y * 320 + x], expected) << x << "," << y;
    }
  }
}

TEST_F(PlasmaTest, TheDotMatrixCountsDownFromEightToZeroAtAPeriodPcsPaceAndThenShowsTheBannersLeftEnd) {
  host.recordFrames = true;
  const size_t framesBefore = host.frames.size();
  const pc::Nanos start = pc::now();
  generatePlasma();
  const pc::Nanos took = pc::now() - start;
  scanOutNow();

  // 145 us a subdivision, 9173 x 145 us; on top, each of the ten uploads
  // waits for a retrace and writes its burst.
  EXPECT_GE(took, 9173 * 145'000);
  EXPECT_LT(took, 9173 * 145'000 + 10 * (pc::refreshStart(1) + 1'000'000));

  uint8_t leftEnd[72];
  for (int e = 0; e < 72; ++e) leftEnd[e] = bannerCodes[e / 9][e % 9];
  // 1..9: the figures 8..0 (bitmaps 1..9), 10: the banner window; with the
  // number of refreshes each stands.
  std::vector<int> shown;
  std::vector<int> stood;
  for (size_t f = framesBefore; f < host.frames.size(); ++f) {
    std::optional<int> state;
    for (int b = 1; b <= 9; ++b) {
      if (showsCodes(host.frames[f], digitBitmaps[b])) state = b;
    }
    if (showsCodes(host.frames[f], leftEnd)) state = 10;
    if (!state) continue;
    if (shown.empty() || shown.back() != *state) {
      shown.push_back(*state);
      stood.push_back(0);
    }
    ++stood.back();
  }
  ASSERT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // A thousand subdivisions are 145 ms, ten refreshes; the figure 0 has only
  // the last 173 before the banner comes.
  for (size_t k = 0; k + 2 < stood.size(); ++k) {
    EXPECT_GE(stood[k], 9) << "figure " << 8 - k;
    EXPECT_LE(stood[k], 11) << "figure " << 8 - k;
  }
  EXPECT_GE(stood[8], 1) << "figure 0";
  EXPECT_LE(stood[8], 3) << "figure 0";
}

struct Rectangle {
  int x1, y1, x2, y2;
  uint32_t steps;
  size_t draws;
};

TEST_F(PlasmaTest, EverySubdividingCallCountsAndOnlyEmptyMidpointsDraw) {
  const Rectangle cases[] = {
      {0, 0, 1, 1, 0, 0},   // both sides below 2: not subdivided, not counted
      {0, 0, 2, 0, 1, 1},   // flat: counted, its repeated midpoints draw nothing
      {0, 0, 0, 2, 1, 1},
      {0, 0, 2, 2, 1, 4},
      {0, 0, 4, 0, 5, 3},   // quadrants that coincide in pairs count on their own
      {0, 0, 4, 4, 5, 16},  // midpoints shared by neighbours are drawn once
  };
  for (const Rectangle& c : cases) {
    std::memset(plasmaField, 0, plasmaFieldSize);
    plasmaStepCount = 0;
    for (int x : {c.x1, c.x2}) {
      for (int y : {c.y1, c.y2}) cell(x, y) = 200;
    }
    const Replay replay(64);
    subdividePlasma(static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1), static_cast<int16_t>(c.x2),
                    static_cast<int16_t>(c.y2));
    EXPECT_EQ(plasmaStepCount, c.steps) << c.x2 << "x" << c.y2;
    EXPECT_EQ(replay.drawn(), c.draws) << c.x2 << "x" << c.y2;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2;
        EXPECT_EQ(cell(x, y) != 0, inside) << c.x2 << "x" << c.y2 << " at " << x << "," << y;
      }
    }
  }
}

struct Fill {
  bool centre;
  int x, y;
  int ends[4][2];  // a midpoint's two ends, or a centre's four corners
};

TEST_F(PlasmaTest, MidpointsAreDrawnTopRightBottomLeftAndQuadrantsDepthFirst) {
  // The 5 x 5 rectangle, worked through by hand: the draws in their order, with
  // the centres where they fall. Shared midpoints are drawn by the first quadrant.
  const Fill order[] = {
      {false, 2, 0, {{0, 0}, {4, 0}}}, {false, 4, 2, {{4, 0}, {4, 4}}}, {false, 2, 4, {{0, 4}, {4, 4}}},
      {false, 0, 2, {{0, 0}, {0, 4}}}, {true, 2, 2, {{0, 0}, {4, 0}, {0, 4}, {4, 4}}},
      // top left
      {false, 1, 0, {{0, 0}, {2, 0}}}, {false, 2, 1, {{2, 0}, {2, 2}}}, {false, 1, 2, {{0, 2}, {2, 2}}},
      {false, 0, 1, {{0, 0}, {0, 2}}}, {true, 1, 1, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}},
      // top right
      {false, 3, 0, {{2, 0}, {4, 0}}}, {false, 4, 1, {{4, 0}, {4, 2}}}, {false, 3, 2, {{2, 2}, {4, 2}}},
      {true, 3, 1, {{2, 0}, {4, 0}, {2, 2}, {4, 2}}},
      // bottom right
      {false, 4, 3, {{4, 2}, {4, 4}}}, {false, 3, 4, {{2, 4}, {4, 4}}}, {false, 2, 3, {{2, 2}, {2, 4}}},
      {true, 3, 3, {{2, 2}, {4, 2}, {2, 4}, {4, 4}}},
      // bottom left
      {false, 1, 4, {{0, 4}, {2, 4}}}, {false, 0, 3, {{0, 2}, {0, 4}}}, {true, 1, 3, {{0, 2}, {2, 2}, {0, 4}, {2, 4}}},
  };
  cell(0, 0) = 250;
  cell(4, 0) = 200;
  cell(0, 4) = 231;
  cell(4, 4) = 195;
  const Replay replay(16);
  subdividePlasma(0, 0, 4, 4);
  ASSERT_EQ(replay.drawn(), 16u);
  size_t draw = 0;
  for (const Fill& f : order) {
    auto at = [&](int k) { return int{cell(f.ends[k][0], f.ends[k][1])}; };
    int expected;
    if (f.centre) {
      expected = std::max(191, (at(0) + at(1) + at(2) + at(3)) / 4);
    } else {
      const int length = std::abs(f.ends[0][0] - f.ends[1][0]) + std::abs(f.ends[0][1] - f.ends[1][1]);
      const double raw = (at(0) + at(1)) / 2.0 + (replay.units[draw++] - 0.5) * length * 2;
      expected = std::clamp(static_cast<int>(raw), 191, 254);
    }
    EXPECT_EQ(cell(f.x, f.y), expected) << (f.centre ? "centre " : "midpoint ") << f.x << "," << f.y;
  }
}

struct Edge {
  uint8_t a, b;
  int px, py, mx, my, qx, qy;  // length |py - qy| + |px - qx|
};

TEST_F(PlasmaTest, AMidpointIsTheMeanPlusADisplacementTruncatedAndHeldIn191To254) {
  const Edge edges[] = {
      {200, 201, 0, 5, 5, 5, 10, 5},    // length 10, mean 200.5
      {255, 255, 0, 5, 2, 5, 4, 5},     // 255 and more become 254
      {191, 191, 0, 5, 10, 5, 20, 5},   // below 191 becomes 191
      {250, 240, 3, 0, 3, 30, 3, 60},   // a vertical edge of length 60
  };
  for (const Edge& e : edges) {
    const int length = std::abs(e.py - e.qy) + std::abs(e.px - e.qx);
    const Replay replay(200);
    bool lowSeen = false, highSeen = false;
    for (size_t t = 0; t < 200; ++t) {
      std::memset(plasmaField, 0, plasmaFieldSize);
      cell(e.px, e.py) = e.a;
      cell(e.qx, e.qy) = e.b;
      setPlasmaMidpoint(static_cast<int16_t>(e.px), static_cast<int16_t>(e.py), static_cast<int16_t>(e.mx),
                        static_cast<int16_t>(e.my), static_cast<int16_t>(e.qx), static_cast<int16_t>(e.qy));
      const double raw = (e.a + e.b) / 2.0 + (replay.units[t] - 0.5) * length * 2;
      const int expected = std::clamp(static_cast<int>(raw), 191, 254);
      ASSERT_EQ(cell(e.mx, e.my), expected) << int(e.a) << "+" << int(e.b) << ", r " << replay.units[t];
      lowSeen |= raw < 191;
      highSeen |= raw >= 255;
    }
    EXPECT_EQ(replay.drawn(), 200u);
    if (e.a == 255) {
      EXPECT_TRUE(highSeen) << "the upper limit was never reached";
    }
    if (e.a == 191) {
      EXPECT_TRUE(lowSeen) << "the lower limit was never reached";
    }
  }

  // A filled cell keeps its value and costs no number.
  std::memset(plasmaField, 0, plasmaFieldSize);
  cell(0, 0) = 200;
  cell(4, 0) = 220;
  cell(2, 0) = 199;
  const Replay replay(4);
  setPlasmaMidpoint(0, 0, 2, 0, 4, 0);
  EXPECT_EQ(cell(2, 0), 199);
  EXPECT_EQ(replay.drawn(), 0u);
}

struct Centre {
  uint8_t corners[4];  // (0,0), (2,0), (0,2), (2,2)
  uint8_t expected;
};

TEST_F(PlasmaTest, ACentreIsTheFlooredMeanOfItsCornersRaisedTo191WithNoUpperLimit) {
  const Centre cases[] = {
      {{255, 255, 255, 255}, 255}, {{200, 201, 202, 203}, 201}, {{191, 191, 191, 192}, 191}, {{20, 20, 20, 20}, 191}};
  for (const Centre& c : cases) {
    std::memset(plasmaField, 0, plasmaFieldSize);
    cell(0, 0) = c.corners[0];
    cell(2, 0) = c.corners[1];
    cell(0, 2) = c.corners[2];
    cell(2, 2) = c.corners[3];
    subdividePlasma(0, 0, 2, 2);
    EXPECT_EQ(cell(1, 1), c.expected) << int(c.corners[0]);
  }
  // A centre already filled keeps its value.
  std::memset(plasmaField, 0, plasmaFieldSize);
  for (int x : {0, 2}) {
    for (int y : {0, 2}) cell(x, y) = 255;
  }
  cell(1, 1) = 222;
  subdividePlasma(0, 0, 2, 2);
  EXPECT_EQ(cell(1, 1), 222);
}

}  // namespace
