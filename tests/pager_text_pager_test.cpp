// The text pager on its own: the character mapping, the pace of typing,
// pause and wipe, what lands in the grid, and the wrap after page 5.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "control/program.h"
#include "display/vga_primitives.h"
#include "pager/glyph_grid.h"
#include "pager/text_pager.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

constexpr int passFrames = 727;
constexpr int firstCellFrame = 4;

struct MappingCase {
  uint8_t code;
  uint8_t glyph;
};

TEST(PagerMapping, CharactersMapToTheirGlyphsAndUnknownCodesToTheQuestionMark) {
  const MappingCase cases[] = {
      {'A', 0},  {'M', 12}, {'Z', 25}, {'a', 0},  {'i', 8},  {'z', 25}, {'!', 26}, {'"', 27}, {'/', 40},
      {'0', 41}, {'9', 50}, {':', 51}, {';', 52}, {' ', 53}, {'?', 54},
      // Outside the table: the neighbours of every range, control codes, 8-bit codes.
      {'<', 54}, {'>', 54}, {'@', 54}, {'[', 54}, {'`', 54}, {'{', 54}, {0x00, 54}, {0x1F, 54}, {0x7F, 54},
      {0x80, 54}, {0xC1, 54}, {0xFF, 54}};
  for (const MappingCase& c : cases) EXPECT_EQ(glyphForCharacter(c.code), c.glyph) << "code " << int(c.code);
}

// The fallback would hide a page character the font cannot show.
TEST(PagerMapping, EveryStoredPageCharacterHasItsOwnGlyph) {
  for (size_t line = 0; line < 50; ++line) {
    for (size_t k = 1; k <= 18; ++k) {
      const uint8_t code = textPages[line * 19 + k];
      if (code == '?') continue;
      EXPECT_NE(glyphForCharacter(code), 54) << "page line " << line << " column " << k - 1;
    }
  }
}

struct Typed {
  int frame;
  int pass;  // 0 = page 1 typed, 1 = page 1 wiped, ... 9 = page 5 wiped, 10 = page 1 again
  int cell;
  uint8_t glyph;
};

// Runs the pager alone from the frame loop's start values and logs every
// typed cell, every acting frame and the frame quitRequested was set.
struct PagerRun : ::testing::Test {
  testing_support::TestHost host;
  std::vector<Typed> typed;
  std::vector<int> actingFrames;
  std::vector<int> passEnds;
  int quitFrame = 0;
  int pass = 0;
  int frame = 0;

  void SetUp() override {
    testing_support::powerOnForTest(host);
    start();
  }
  void start() {
    initTextGrid();
    initFrameState();
    typed.clear();
    actingFrames.clear();
    passEnds.clear();
    quitFrame = pass = frame = 0;
  }
  void runFrames(int count) {
    for (int i = 0; i < count; ++i) {
      ++frame;
      const uint8_t cursor = pagerCursor;
      const bool acts = pagerDelay > 2;
      updateTextPager();
      if (acts) actingFrames.push_back(frame);
      if (acts && cursor < 180) {
        const GlyphCell& c = textGrid[cursor / 18][cursor % 18];
        typed.push_back({frame, pass, cursor, c.glyph});
      }
      if (acts && cursor == 186) {
        passEnds.push_back(frame);
        ++pass;
      }
      if (quitRequested && quitFrame == 0) quitFrame = frame;
    }
  }
  static uint8_t pageCharacter(int page, int cell) { return textPages[page * 190 + (cell / 18) * 19 + 1 + cell % 18]; }
};

TEST_F(PagerRun, CellKOfEachPassIsTypedOnFrame4kAndPassesAre727FramesApart) {
  autoExit = 1;
  runFrames(10 * passFrames + 10);
  ASSERT_EQ(typed.size(), 10u * 180 + 2);
  for (const Typed& t : typed) {
    ASSERT_EQ(t.frame, firstCellFrame + passFrames * t.pass + 4 * t.cell) << "pass " << t.pass << " cell " << t.cell;
  }
  ASSERT_EQ(passEnds.size(), 10u);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(passEnds[n], firstCellFrame + passFrames * n + 726);
  EXPECT_EQ(passEnds.back(), 7273);  // the five pages take 7,270 frames
  EXPECT_EQ(typed[1800].frame, 7274);
}

TEST_F(PagerRun, TenFramesSeparateTheLastTypedCellFromTheWipe) {
  autoExit = 1;
  runFrames(passFrames + 8);
  ASSERT_GE(typed.size(), 181u);
  EXPECT_EQ(typed[179].frame, 720);
  EXPECT_EQ(typed[180].frame, 731);
  EXPECT_EQ(typed[180].pass, 1);
  EXPECT_EQ(typed[180].cell, 0);
  // Three counting frames, then six pause frames and the end of pass, each acting.
  const std::vector<int> acting(actingFrames.begin() + 180, actingFrames.begin() + 188);
  EXPECT_EQ(acting, (std::vector<int>{724, 725, 726, 727, 728, 729, 730, 731}));
}

TEST_F(PagerRun, TheFirstThreeFramesOnlyCount) {
  std::memset(screen, 9, screenSize);
  runFrames(3);
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(pagerDelay, 3);
  for (int i = 0; i < screenSize; ++i) ASSERT_EQ(screen[i], 9) << i;
  runFrames(1);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0].frame, 4);
  EXPECT_EQ(pagerDelay, 0);
}

TEST_F(PagerRun, TypingStoresEachPageCharactersGlyphAndTheWipeTheBlank) {
  autoExit = 0;
  runFrames(10 * passFrames);
  ASSERT_EQ(typed.size(), 1800u);
  for (const Typed& t : typed) {
    const uint8_t expected = t.pass % 2 == 1 ? blankGlyph : glyphForCharacter(pageCharacter(t.pass / 2, t.cell));
    ASSERT_EQ(t.glyph, expected) << "pass " << t.pass << " cell " << t.cell;
  }
}

// Spaces are painted too: a finished page covers the whole grid with its
// glyphs, and a finished wipe leaves only background.
TEST_F(PagerRun, AFinishedPageShowsItsTextInEveryCellAndTheWipeClearsIt) {
  std::memset(screen, 0, screenSize);
  for (int page = 0; page < 5; ++page) {
    runFrames(passFrames);
    for (int cell = 0; cell < 180; ++cell) {
      const GlyphCell& c = textGrid[cell / 18][cell % 18];
      const uint8_t glyph = glyphForCharacter(pageCharacter(page, cell));
      for (int row = 0; row <= 8; ++row)
        for (int k = 0; k < 8; ++k)
          ASSERT_EQ(screen[(c.y + row) * 320 + c.x + k], glyphFont[glyph][row][k]) << "page " << page + 1 << " cell " << cell;
    }
    runFrames(passFrames);
    for (int cell = 0; cell < 180; ++cell) {
      const GlyphCell& c = textGrid[cell / 18][cell % 18];
      for (int row = 0; row <= 8; ++row)
        for (int k = 0; k < 8; ++k) ASSERT_EQ(screen[(c.y + row) * 320 + c.x + k], 1) << "page " << page + 1 << " cell " << cell;
    }
  }
}

struct WrapCase {
  uint8_t autoExit;
  int quitFrame;
};

TEST_F(PagerRun, AfterPageFiveThePagerStartsOverAndEndsTheIntroOnlyInAutoExitMode) {
  for (const WrapCase& c : {WrapCase{1, 7273}, WrapCase{0, 0}}) {
    start();
    autoExit = c.autoExit;
    runFrames(7272);
    EXPECT_EQ(quitRequested, 0);
    EXPECT_EQ(pagerPage, 5);
    EXPECT_EQ(pagerErasing, 1);
    runFrames(1);
    EXPECT_EQ(quitFrame, c.quitFrame) << "autoExit " << int(c.autoExit);
    EXPECT_EQ(pagerPage, 1);
    EXPECT_EQ(pagerErasing, 0);
    EXPECT_EQ(pagerCursor, 0);
    EXPECT_EQ(pagerDelay, 3);  // not reset: page 1 starts on the next frame
    runFrames(1);
    EXPECT_EQ(typed.back().frame, 7274);
    EXPECT_EQ(typed.back().cell, 0);
    EXPECT_EQ(typed.back().glyph, glyphForCharacter(pageCharacter(0, 0)));
  }
}

}  // namespace
