// The banner window on the dot matrix and the flow of the plasma colours.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "display/vga_primitives.h"
#include "display/wave_tables.h"
#include "effects/palette_animation.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

using Colour = std::array<uint8_t, 3>;

// Checks two effects that animate by changing palette entries: a banner window on a matrix of
// dots, and blended colours flowing through the plasma entries. The dots are entries 72 to 143,
// eight rows of nine, and the plasma is entries 191 to 254. Both effects work on workPalette,
// whose colours are the uploaded ones, and on basePalette. The tests give the two palettes
// different contents and keep copies from before each call, which shows where a colour came from
// and what was left alone.
Colour colourOf(const Palette& p, int e) { return {p[3 * e], p[3 * e + 1], p[3 * e + 2]}; }
void setColour(Palette& p, int e, Colour c) { std::memcpy(p + 3 * e, c.data(), 3); }
Colour blendColour(const uint8_t (&c)[3]) { return {c[0], c[1], c[2]}; }

// Every entry a different colour, so that a copy from the wrong entry shows.
void fillDistinct(Palette& p, int salt) {
  // The salt shifts every byte, so the palettes made with 0 and 17 differ at each position; the
  // modulus keeps components within 0 to 63.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>((i * 5 + salt + i / 3) % 64);
}

struct PaletteAnimationTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host);
    // The phase test needs this table built first: it expects phase 0 to give position 1 and phase
    // 256 to give position 55.
    buildBarWave();
    fillDistinct(workPalette, 0);
    fillDistinct(basePalette, 17);
  }
  // The dots show banner columns position - 1 .. position + 7 in the code colours of `codes`.
  static void expectWindow(const Palette& p, int position, const Palette& codes) {
    // Code c is shown in the colour of entry 67 + c. The caller passes the palette those colours
    // should come from, which need not be the one being checked.
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 9; ++j) {
        const int code = bannerCodes[i][position - 1 + j];
        ASSERT_EQ(colourOf(p, 72 + 9 * i + j), colourOf(codes, 67 + code))
            << "position " << position << ", dot row " << i << ", column " << j;
      }
    }
  }
};

TEST_F(PaletteAnimationTest, TheWindowShowsNineBannerColumnsFromThePositionMinusOne) {
  // 1 and 55 are the ends of the range, where the window covers banner columns 0 to 8 and 54 to
  // 62.
  for (int position : {1, 2, 28, 54, 55}) {
    Palette before;
    std::memcpy(before, workPalette, sizeof before);
    showBannerWindow(static_cast<uint8_t>(position));
    expectWindow(workPalette, position, before);
    EXPECT_EQ(0, std::memcmp(workPalette, before, 3 * 72)) << "entries below the dots";
    EXPECT_EQ(0, std::memcmp(workPalette + 3 * 144, before + 3 * 144, 768 - 3 * 144)) << "entries above the dots";
  }
}

TEST_F(PaletteAnimationTest, TheEndPositionsShowTheEndBlocksAlone) {
  // Whatever the letters, both end blocks are red over white over green.
  const int bands[8] = {3, 3, 3, 4, 4, 2, 2, 2};
  for (int position : {1, 55}) {
    showBannerWindow(static_cast<uint8_t>(position));
    for (int i = 0; i < 8; ++i) {
      // Codes 2 to 4 stand at entries 69 to 71, just below the dots, so their colours can be read
      // after the call without a saved copy.
      for (int j = 0; j < 9; ++j) EXPECT_EQ(colourOf(workPalette, 72 + 9 * i + j), colourOf(workPalette, 67 + bands[i]));
    }
  }
}

TEST_F(PaletteAnimationTest, TheBannerPhaseWalksBarWaveAndWrapsAfter511) {
  struct Step {
    uint16_t phase;
    int position;
    uint16_t next;
  };
  // The position is looked up with the phase as it was before the call, and the phase then moves
  // on by one; 511 goes back to 0.
  for (const Step& s : {Step{0, 1, 1}, Step{16, 2, 17}, Step{256, 55, 257}, Step{511, 1, 0}}) {
    bannerPhase = s.phase;
    Palette before;
    std::memcpy(before, workPalette, sizeof before);
    updateColourBars();
    EXPECT_EQ(bannerPhase, s.next);
    expectWindow(workPalette, s.position, before);
  }
}

TEST_F(PaletteAnimationTest, TheDotsComeFromTheUploadedColoursAndGoIntoBothPalettes) {
  // basePalette's code colours differ from workPalette's (as in a fade): the
  // dots take workPalette's, and only the dots change in basePalette.
  Palette work, base;
  std::memcpy(work, workPalette, sizeof work);
  std::memcpy(base, basePalette, sizeof base);
  bannerPhase = 256;
  updateColourBars();
  // Compared with the saved workPalette colours: dots built from basePalette's own code colours
  // would fail here.
  expectWindow(basePalette, 55, work);
  EXPECT_EQ(0, std::memcmp(basePalette, base, 3 * 72));
  EXPECT_EQ(0, std::memcmp(basePalette + 3 * 144, base + 3 * 144, 768 - 3 * 144));
  EXPECT_EQ(0, std::memcmp(basePalette + 3 * 72, workPalette + 3 * 72, 216));
}

struct BlendCase {
  Colour from, to;
  uint8_t length, step;
  Colour expected;
};

TEST_F(PaletteAnimationTest, TheBlendTruncatesEachComponentTowardItsStart) {
  // Each component is from + (to - from) * step / length, with the division cut toward zero. From
  // 18 to 0 at step 1 of 10 the change is -1.8, cut to -1, giving 17; rounding down would give 16.
  const BlendCase cases[] = {
      {{18, 18, 31}, {63, 0, 0}, 10, 1, {22, 17, 28}},  // 4.5, -1.8, -3.1
      {{18, 18, 31}, {63, 0, 0}, 10, 9, {58, 2, 4}},    // 40.5, -16.2, -27.9
      {{0, 63, 40}, {63, 0, 40}, 42, 41, {61, 2, 40}},  // 61.5, -61.5, 0
      {{5, 5, 5}, {5, 5, 5}, 10, 3, {5, 5, 5}},
  };
  for (const BlendCase& c : cases) {
    std::memcpy(blendFrom, c.from.data(), 3);
    std::memcpy(blendTo, c.to.data(), 3);
    blendLength = c.length;
    blendStep = c.step;
    updateColourCycling();
    EXPECT_EQ(colourOf(workPalette, 254), c.expected) << "step " << int(c.step);
    EXPECT_EQ(colourOf(basePalette, 254), c.expected) << "step " << int(c.step);
    EXPECT_EQ(blendStep, c.step + 1);
  }
}

TEST_F(PaletteAnimationTest, ANewBlendDrawsLengthThenRedGreenBlueAndStartsFromTheUploadedEntry254) {
  setColour(workPalette, 254, {18, 18, 31});
  blendStep = 0;
  blendLength = 0;
  pc::seedRandom();
  // Lengths run from 10 to 42. The draws must be made in the order the effect makes them, length
  // first and then red, green and blue, or the numbers will not match.
  const uint8_t length = static_cast<uint8_t>(10 + pc::randomBelow(33));
  Colour to;
  for (uint8_t& c : to) c = static_cast<uint8_t>(pc::randomBelow(64));
  pc::seedRandom();  // the same clock, so the same numbers again

  updateColourCycling();
  EXPECT_EQ(blendLength, length);
  // A new blend begins at step 1, since step 0 would only repeat the starting colour; the same
  // call then advances the step to 2.
  EXPECT_EQ(blendStep, 2);
  EXPECT_EQ(blendColour(blendTo), to);
  EXPECT_EQ(blendColour(blendFrom), (Colour{18, 18, 31}));
}

TEST_F(PaletteAnimationTest, EachColourTravelsDownThePlasmaEntriesFor64Frames) {
  blendStep = 0;
  blendLength = 0;
  Palette base, work;
  std::memcpy(base, basePalette, sizeof base);
  std::memcpy(work, workPalette, sizeof work);
  std::vector<Colour> written;
  std::vector<int> starts;
  std::vector<uint8_t> lengths;
  // Starts are at most 41 frames apart, so 300 frames hold at least eight of them (0, 41 and so on
  // to 287), and the minimum asked for below is met whatever the seed.
  for (int frame = 0; frame < 300; ++frame) {
    const Colour previous = colourOf(workPalette, 254);
    updateColourCycling();
    // Step 2 is seen only right after a start, because every later frame of the blend leaves a
    // higher step.
    if (blendStep == 2) {  // a blend started in this frame, from the colour written last
      EXPECT_EQ(blendColour(blendFrom), previous) << frame;
      ASSERT_GE(blendLength, 10);
      ASSERT_LE(blendLength, 42);
      starts.push_back(frame);
      lengths.push_back(blendLength);
    }
    written.push_back(colourOf(basePalette, 254));
    EXPECT_EQ(colourOf(workPalette, 254), written.back());
    const int n = static_cast<int>(written.size());
    // Entry 254 - k holds the colour written k frames ago, so a colour reaches entry 191 after 63
    // frames and is gone in the next.
    for (int k = 0; k < 64 && k < n; ++k) {
      ASSERT_EQ(colourOf(basePalette, 254 - k), written[n - 1 - k]) << "frame " << frame << ", " << k << " frames on";
    }
    if (n < 64) {  // the picture's own colours move down ahead of the first blends
      // After n frames an original colour sits n entries lower: with n = 1, entry 253 holds what
      // 254 held at the start.
      for (int k = n; k < 64; ++k) ASSERT_EQ(colourOf(basePalette, 254 - k), colourOf(base, 254 - k + n)) << frame;
    }
    EXPECT_EQ(0, std::memcmp(basePalette, base, 3 * 191)) << "entries below the plasma, frame " << frame;
    EXPECT_EQ(colourOf(basePalette, 255), colourOf(base, 255)) << "entry 255, frame " << frame;
    // Only basePalette is rotated here; in workPalette the effect writes entry 254 alone.
    EXPECT_EQ(0, std::memcmp(workPalette, work, 3 * 254)) << "workPalette below 254, frame " << frame;
  }
  // A blend of length L writes L - 1 colours: the starts are L - 1 frames apart.
  ASSERT_GE(starts.size(), 7u);
  EXPECT_EQ(starts[0], 0);
  // The last blend is left out, as there is no later start to measure it against. A length of 10
  // writes steps 1 to 9, so the next start comes 9 frames later.
  for (size_t j = 0; j + 1 < starts.size(); ++j) EXPECT_EQ(starts[j + 1] - starts[j], lengths[j] - 1) << j;
}

}  // namespace
