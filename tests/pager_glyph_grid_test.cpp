// The glyph grid: cell positions, the reveal from the middle row outwards,
// and the +32 rule that keeps glyphs inside the wave-edge band tinted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "display/vga_primitives.h"
#include "pager/glyph_grid.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

// Index into glyphFont, not a character code.
constexpr uint8_t letterA = 0;

// Each test starts on a freshly powered-on machine with every grid cell settled, so a draw changes
// only the cells whose phase the test itself lowers.
struct GlyphGridTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host);
    initTextGrid();
  }
  // Reads the pixel in column k and row of a cell, on a screen 320 bytes wide. The cell at row 2,
  // column 3 has x 28 and y 116, so its top left pixel is screen[116 * 320 + 28].
  static uint8_t at(const GlyphCell& c, int k, int row) { return screen[(c.y + row) * 320 + c.x + k]; }
  // Covers all ten rows, including row 9, which the glyph drawing leaves alone. The plain function
  // pointer accepts only lambdas without captures.
  static void fillCell(const GlyphCell& c, uint8_t (*value)(int k, int row)) {
    for (int row = 0; row < 10; ++row)
      for (int k = 0; k < 8; ++k) screen[(c.y + row) * 320 + c.x + k] = value(k, row);
  }
  static std::vector<uint8_t> screenCopy() { return std::vector<uint8_t>(screen, screen + screenSize); }
  // Runs a full reveal, phase 0 to 5. The cell must be a reference into textGrid, since
  // drawTextGrid works on the grid and would miss a copy.
  static void reveal(GlyphCell& c, uint8_t glyph) {
    c.glyph = glyph;
    c.phase = 0;
    for (int i = 0; i < 5; ++i) drawTextGrid();
  }
};

TEST_F(GlyphGridTest, CellsTileTheLowerLeftOfTheScreenAndStartSettled) {
  for (int i = 0; i < gridRows; ++i) {
    for (int j = 0; j < gridColumns; ++j) {
      EXPECT_EQ(textGrid[i][j].x, j * 8 + 4);
      EXPECT_EQ(textGrid[i][j].y, i * 10 + 96);
      EXPECT_GE(textGrid[i][j].phase, 5);
    }
  }
  // The last cell starts at x 17 * 8 + 4 = 140 and y 9 * 10 + 96 = 186, and is 8 by 10 pixels.
  EXPECT_EQ(textGrid[9][17].x + 7, 147);
  EXPECT_EQ(textGrid[9][17].y + 9, 195);
}

TEST_F(GlyphGridTest, SettledCellsAreNeitherDrawnNorChanged) {
  std::memset(screen, 7, screenSize);
  textGrid[0][0].phase = 5;
  // Any phase from 5 up counts as settled and stays put; a phase that kept counting would wrap
  // past 255 to 0 and start the reveal again.
  textGrid[3][4].phase = 200;
  textGrid[3][4].glyph = letterA;
  const std::vector<uint8_t> before = screenCopy();
  drawTextGrid();
  EXPECT_EQ(screenCopy(), before);
  EXPECT_EQ(textGrid[0][0].phase, 5);
  EXPECT_EQ(textGrid[3][4].phase, 200);
}

// After call c (1..5) glyph rows 4-(c-1) .. 4+(c-1) are on the screen and
// nothing else has changed; row 9 never is.
TEST_F(GlyphGridTest, FiveCallsOpenTheGlyphFromItsMiddleRowOutwards) {
  // A fill below 32 adds no offset, so the font's values land unchanged.
  std::memset(screen, 7, screenSize);
  GlyphCell& cell = textGrid[2][3];
  cell.glyph = letterA;
  cell.phase = 0;
  // The sixth call checks that a finished cell stays as it is.
  for (int call = 1; call <= 6; ++call) {
    drawTextGrid();
    std::vector<uint8_t> expected(screenSize, 7);
    for (int row = 0; row <= 8; ++row) {
      const int distance = row > 4 ? row - 4 : 4 - row;
      // At call 3 distances 0 to 2 pass, which gives rows 2 to 6.
      if (distance >= call) continue;
      for (int k = 0; k < 8; ++k) expected[(cell.y + row) * 320 + cell.x + k] = glyphFont[letterA][row][k];
    }
    EXPECT_EQ(screenCopy(), expected) << "after call " << call;
    EXPECT_EQ(cell.phase, call < 5 ? call : 5) << "after call " << call;
  }
}

TEST_F(GlyphGridTest, EveryRevealingCellAdvancesOneStepPerCall) {
  std::memset(screen, 7, screenSize);
  for (uint8_t j = 0; j < 5; ++j) {
    textGrid[1][j].glyph = letterA;
    textGrid[1][j].phase = j;
  }
  drawTextGrid();
  for (uint8_t j = 0; j < 5; ++j) {
    const GlyphCell& c = textGrid[1][j];
    EXPECT_EQ(c.phase, j + 1);
    for (int row = 0; row < 10; ++row) {
      // One call draws just the pair of rows belonging to the cell's phase: phase 3 gives rows 1
      // and 7, phase 0 the middle row alone.
      const bool drawn = row == 4 - j || row == 4 + j;
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(at(c, k, row), drawn ? glyphFont[letterA][row][k] : 7) << "cell " << int(j) << " row " << row;
      }
    }
  }
}

struct OffsetCase {
  uint8_t under;
  uint8_t offset;
};

TEST_F(GlyphGridTest, GlyphPixelsOverTintedPixelsCarryThePlus32) {
  // The offset switches at 32 and is a fixed amount: 255 underneath still adds 32.
  const OffsetCase cases[] = {{0, 0}, {1, 0}, {31, 0}, {32, 32}, {33, 32}, {63, 32}, {255, 32}};
  for (const OffsetCase& c : cases) {
    std::memset(screen, c.under, screenSize);
    initTextGrid();
    GlyphCell& cell = textGrid[4][5];
    reveal(cell, letterA);
    for (int row = 0; row <= 8; ++row) {
      for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(at(cell, k, row), glyphFont[letterA][row][k] + c.offset) << "under " << int(c.under);
      }
    }
    for (int k = 0; k < 8; ++k) EXPECT_EQ(at(cell, k, 9), c.under);
  }
}

// The landed values themselves: ink 31 and background 1, or 63 and 33 in the band.
TEST_F(GlyphGridTest, InkAndBackgroundLandAsOneAndThirtyOneOrThirtyThreeAndSixtyThree) {
  GlyphCell& cell = textGrid[0][0];
  // The two fills sit on either side of the threshold.
  fillCell(cell, [](int k, int) -> uint8_t { return k < 4 ? 31 : 32; });
  reveal(cell, letterA);
  bool seen[4] = {};
  for (int row = 0; row <= 8; ++row) {
    for (int k = 0; k < 8; ++k) {
      const bool ink = glyphFont[letterA][row][k] == entry::glyphInk;
      const uint8_t expected = k < 4 ? (ink ? 31 : 1) : (ink ? 63 : 33);
      EXPECT_EQ(at(cell, k, row), expected) << row << "," << k;
      // Slots 0 and 1 are background and ink on the left, 2 and 3 the same on the right.
      seen[(k < 4 ? 0 : 2) + (ink ? 1 : 0)] = true;
    }
  }
  for (bool s : seen) EXPECT_TRUE(s) << "letter A should have ink and background on both halves";
}

TEST_F(GlyphGridTest, TheBlankGlyphWipesALetterToBackgroundKeepingTheBand) {
  GlyphCell& cell = textGrid[9][17];
  // Left half inside the band, right half outside; row 9 holds a marker.
  fillCell(cell, [](int k, int row) -> uint8_t { return row == 9 ? 200 : k < 3 ? 40 : 4; });
  reveal(cell, letterA);
  // The second reveal reads what the first left: 33 or 63 in the band, 1 or 31 outside. Both pairs
  // stay on their side of 32, so the tint survives redrawing.
  reveal(cell, blankGlyph);
  for (int row = 0; row <= 8; ++row) {
    for (int k = 0; k < 8; ++k) EXPECT_EQ(at(cell, k, row), k < 3 ? 33 : 1) << row << "," << k;
  }
  for (int k = 0; k < 8; ++k) EXPECT_EQ(at(cell, k, 9), 200);
}

}  // namespace
