// The generated tables: shapes the renderer and the effects rely on, the
// fixed texts and figures, and the byte-for-byte embedding of binary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace {

using namespace intro;

// Checks the tables declared in assets/assets.h as plain memory, without running any drawing or
// playing. Small helpers first turn the data into something comparable: a character code into a
// glyph index, a page and line into a string, a source file into bytes. The tests then go from
// structure, such as the values a glyph may hold or the length byte before each text line, to
// exact content, such as the dot figures, the full text and the embedded files. They share only
// constant data, so they can run in any order or alone.
constexpr uint8_t background = 1;
constexpr uint8_t ink = 31;

// Gives a character's index in glyphFont, or -1 when the font has no glyph for it. Capitals and
// small letters share glyphs 0 to 25. The run from '!' (0x21) to ';' (0x3B) follows at 26 to 52,
// so '+' (0x2B, 43) is glyph 36. Space and '?' lie outside that run and have indexes of their own.
int glyphFor(uint8_t code) {
  if (code >= 'A' && code <= 'Z') return code - 'A';
  if (code >= 'a' && code <= 'z') return code - 'a';
  if (code >= 0x21 && code <= 0x3B) return code - 7;
  if (code == ' ') return 53;
  if (code == '?') return 54;
  return -1;
}

// Pages count from 1 but lines from 0. A line takes 19 bytes, a length byte and 18 characters, so
// a page of ten takes 190. pageLine(3, 2) starts at 2 * 190 + 2 * 19 = 418 and reads its text from
// 419 on. The length byte is skipped, not obeyed.
std::string pageLine(int page, int line) {
  const uint8_t* p = textPages + (page - 1) * 190 + line * 19;
  return std::string(reinterpret_cast<const char*>(p + 1), 18);
}

std::vector<uint8_t> readFile(const std::string& relative) {
  std::ifstream in(std::string(OLDINTRO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function with a result
  // can't do. A file that fails to open therefore comes back empty, and the caller's size check
  // stops its test.
  EXPECT_TRUE(in) << relative;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GlyphFont, EveryGlyphUsesTwoValuesAndKeepsItsLastColumnAndRowBackground) {
  for (int g = 0; g < glyphCount; ++g) {
    int inked = 0;
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 8; ++c) {
        const uint8_t v = glyphFont[g][r][c];
        ASSERT_TRUE(v == background || v == ink) << "glyph " << g << " row " << r << " column " << c;
        // With the last row and column blank, glyphs set edge to edge in 8 x 10 cells still have a
        // gap between them.
        if (r == 9 || c == 7) {
          EXPECT_EQ(v, background) << "glyph " << g << " row " << r << " column " << c;
        }
        inked += v == ink;
      }
    // Glyph 53 is the one glyphFor gives for a space, so it alone may have no ink.
    if (g == 53)
      EXPECT_EQ(inked, 0) << "the blank glyph";
    else
      EXPECT_GT(inked, 0) << "glyph " << g << " is empty";
  }
}

// The inner loop starts at a + 1, so a pair is compared once and no glyph meets itself. The 80
// bytes are a whole glyph, 10 rows of 8.
TEST(GlyphFont, GlyphsAreDistinct) {
  // A shifted or duplicated glyph in the source would show wrong characters.
  for (int a = 0; a < glyphCount; ++a)
    for (int b = a + 1; b < glyphCount; ++b)
      EXPECT_NE(std::memcmp(glyphFont[a], glyphFont[b], 80), 0) << "glyphs " << a << " and " << b;
}

// The figures 9..0 as they stand on the 9 x 8 dot matrix; '#' is code 4.
const std::array<std::array<const char*, 8>, 10> figures = {{
    {".........", "...###...", "..#...#..", "..#...#..", "...####..", "......#..", "......#..", "...###..."},
    {".........", "...###...", "..#...#..", "..#...#..", "...###...", "..#...#..", "..#...#..", "...###..."},
    {".........", "..#####..", "......#..", ".....#...", "....#....", "...#.....", "..#......", "..#......"},
    {".........", "...###...", "..#......", "..#......", "..####...", "..#...#..", "..#...#..", "...###..."},
    {".........", "..#####..", "..#......", "..#......", "..####...", "......#..", "..#...#..", "...###..."},
    {".........", ".....#...", "....##...", "...#.#...", "..#..#...", "..#####..", ".....#...", ".....#..."},
    {".........", "...###...", "..#...#..", "......#..", "...###...", "......#..", "..#...#..", "...###..."},
    {".........", "...###...", "..#...#..", ".....#...", "....#....", "...#.....", "..#......", "..#####.."},
    {".........", "....#....", "...##....", "..#.#....", "....#....", "....#....", "....#....", "...###..."},
    {".........", "...###...", "..#...#..", "..#...#..", "..#...#..", "..#...#..", "..#...#..", "...###..."},
}};

// Index f counts down from the figure 9, so the figure shown is 9 - f. Dots run row by row, nine
// to a row: dot 12 is row 1, column 3, a '#' in the nine, so its code must be 4.
TEST(DigitBitmaps, HoldTheTenFiguresNineDownToZero) {
  for (int f = 0; f < 10; ++f)
    for (int d = 0; d < 72; ++d)
      EXPECT_EQ(digitBitmaps[f][d], figures[f][d / 9][d % 9] == '#' ? 4 : 0)
          << "figure " << 9 - f << " dot " << d;
}

// Checks the table without the drawings above, so the same slip made in both would still show. The
// nine's rows light 0, 3, 2, 2, 4, 1, 1 and 3 dots, 16 in all.
TEST(DigitBitmaps, DotZeroIsDarkAndTheNineLightsSixteenDots) {
  for (int f = 0; f < 10; ++f) EXPECT_EQ(digitBitmaps[f][0], 0) << "figure " << 9 - f;
  int lit = 0;
  for (int d = 0; d < 72; ++d) lit += digitBitmaps[0][d] == 4;
  EXPECT_EQ(lit, 16);
}

// The banner is 8 rows of 63 columns: an end block in 0 to 8, the text field in 9 to 53, the same
// end block again in 54 to 62. Each row of a block has one code throughout. The field's outer rows
// and columns are dark, and code 1 must not occur anywhere.
TEST(BannerCodes, EndBlocksAndTheDarkFrameOfTheTextField) {
  const uint8_t endCodes[8] = {3, 3, 3, 4, 4, 2, 2, 2};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 9; ++c) {
      EXPECT_EQ(bannerCodes[r][c], endCodes[r]) << "row " << r << " column " << c;
      EXPECT_EQ(bannerCodes[r][54 + c], endCodes[r]) << "row " << r << " column " << 54 + c;
    }
    for (int c : {9, 10, 51, 52, 53}) EXPECT_EQ(bannerCodes[r][c], 0) << "row " << r << " column " << c;
    for (int c = 0; c < 63; ++c) EXPECT_NE(bannerCodes[r][c], 1) << "row " << r << " column " << c;
  }
  for (int c = 9; c <= 53; ++c) {
    EXPECT_EQ(bannerCodes[0][c], 0) << "column " << c;
    EXPECT_EQ(bannerCodes[7][c], 0) << "column " << c;
  }
}

// Letters are five columns wide and start every seven: letter 0 takes columns 11 to 15, letter 5
// takes 46 to 50. Only rows 1 to 6 can be lit, as rows 0 and 7 belong to the dark frame.
TEST(BannerCodes, SixLettersOfWhiteOnDarkWithGapsBetween) {
  for (int k = 0; k < 6; ++k) {
    int lit = 0;
    for (int r = 1; r <= 6; ++r)
      for (int c = 11 + 7 * k; c <= 15 + 7 * k; ++c) {
        ASSERT_TRUE(bannerCodes[r][c] == 0 || bannerCodes[r][c] == 4) << "row " << r << " column " << c;
        lit += bannerCodes[r][c] == 4;
      }
    EXPECT_GT(lit, 5) << "letter " << k;
    for (int r = 0; r < 8; ++r) {
      EXPECT_EQ(bannerCodes[r][16 + 7 * k], 0) << "row " << r << " gap after letter " << k;
      // After the last letter the second gap column would be 52, which is part of the dark frame
      // tested above.
      if (k < 5) {
        EXPECT_EQ(bannerCodes[r][17 + 7 * k], 0) << "row " << r << " gap after letter " << k;
      }
    }
  }
}

TEST(TextPages, EveryLineIsEighteenCharactersThatHaveGlyphs) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(textPages[i * 19], 18) << "line " << i;
    for (int k = 1; k <= 18; ++k)
      EXPECT_GE(glyphFor(textPages[i * 19 + k]), 0)
          << "page " << i / 10 + 1 << " line " << i % 10 + 1 << " column " << k - 1;
  }
}

TEST(TextPages, LinesGivenByRoleKeepTheirShape) {
  EXPECT_EQ(pageLine(1, 0), pageLine(2, 2)) << "the handle, centred, on both pages";
  EXPECT_EQ(pageLine(1, 9).substr(0, 2), "  ");
  EXPECT_NE(pageLine(1, 9)[2], ' ') << "the years, indented by two";
  EXPECT_NE(pageLine(2, 9).find("C++"), std::string::npos);
  for (int line = 2; line <= 5; ++line) {
    EXPECT_EQ(pageLine(3, line).substr(0, 2), "  ") << "greetings line " << line + 1;
    EXPECT_NE(pageLine(3, line)[2], ' ') << "greetings line " << line + 1;
  }
  // The last character that is not a space must be the line's last '-', so no letter may follow
  // the closing dash.
  EXPECT_EQ(pageLine(4, 9).find_last_not_of(' '), pageLine(4, 9).rfind('-'));
}

TEST(TextPages, EveryPageStandsLetterForLetter) {
  // The whole text as the intro types it: the description's lines and the
  // lines it leaves to this program, so that a slip of one letter anywhere
  // (a greeted name on page 3 as much as a quoted line) fails here. A page is
  // two rows of five lines, each line between two '|' to keep its spaces.
  const std::string text = R"(
|      Zobrik      |        of        |      Lunar       |      Gravel      |     presents     |
|                  |    (old)intro    |                  |                  |  1994-1995       |
|credits:          | code             |      Zobrik      | adlib Music      |      Hsc-player  |
| charset          |      Unknown     |                  |this little intro |was coded in C++. |
|Greetings:        | All of           |  Lunar Gravel    |  Paper Owls      |  Tin Kettle      |
|  Static Moss     |        members   |and               | Grelb, Oskra, Pim| Tovin, Dweeble   |
|a few days before,|having cleaned    |my diskettes, I've|found the source  |of my old intro.  |
|                  |Now i release it! |                  |somebody stop me !|        -Zobrik-  |
|-The End-         | -The End-        |  -The End-       |   -The End-      |    -The End-     |
|     -The End-    |      -The End-   |       -The End-  |        -The End- |         -The End-|
)";
  std::vector<std::string> lines;
  std::istringstream rows(text);
  for (std::string row; std::getline(rows, row);) {
    // The bar that closes one line also opens the next, so six bars give five lines. The empty
    // first row of the raw string has no bar and adds nothing.
    for (size_t at = row.find('|'), next; at != std::string::npos && (next = row.find('|', at + 1)) != std::string::npos;
         at = next)
      lines.push_back(row.substr(at + 1, next - at - 1));
  }
  // Must stop the test on failure, since the loop below indexes lines up to 49.
  ASSERT_EQ(lines.size(), 50u) << "the table above";
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(pageLine(i / 10 + 1, i % 10), lines[i]) << "page " << i / 10 + 1 << " line " << i % 10 + 1;
  // The lines given by their role have that shape: centred names, a group's
  // two words on lines 3 and 4, persons separated by commas.
  const auto centred = [](const std::string& l) {
    // Counts the spaces on both sides; an odd one left over must be on the right. A five-letter
    // word has 6 before it and 7 after it. A blank line has no first letter and does not count as
    // centred.
    const size_t left = l.find_first_not_of(' '), right = 17 - l.find_last_not_of(' ');
    return left != std::string::npos && (left == right || left + 1 == right);
  };
  for (int line : {0, 2, 3}) EXPECT_TRUE(centred(pageLine(1, line))) << "page 1 line " << line + 1;
  const auto commas = [](const std::string& l) { return std::count(l.begin(), l.end(), ','); };
  EXPECT_EQ(commas(pageLine(3, 8)), 2);
  EXPECT_EQ(commas(pageLine(3, 9)), 1);
  // Skips the indent of two and takes the name's 12 characters, leaving out the spaces that fill
  // the line.
  EXPECT_EQ(pageLine(3, 2).substr(2, 12), "Lunar Gravel") << "the author's own group, as on page 1";
}

TEST(EmbeddedFiles, AreTheFilesByteForByte) {
  const std::vector<uint8_t> pcx = readFile("src/assets/picture.pcx");
  // The table leaves out the file's 128-byte PCX header, while the songs below are embedded whole.
  // The size is asserted first so that the comparison can't read past the end of the file's bytes.
  ASSERT_EQ(pcx.size(), 128 + pictureDataSize);
  EXPECT_EQ(std::memcmp(pcx.data() + 128, pictureData, pictureDataSize), 0);
  // The index counts from the end of the header: this byte is at offset 5070 in the file.
  EXPECT_EQ(pictureData[4942], 0x0C);

  const std::vector<uint8_t> song1 = readFile("src/assets/song1.hsc");
  ASSERT_EQ(song1.size(), songModule1Size);
  EXPECT_EQ(std::memcmp(song1.data(), songModule1, songModule1Size), 0);
  const std::vector<uint8_t> song2 = readFile("src/assets/song2.hsc");
  ASSERT_EQ(song2.size(), songModule2Size);
  EXPECT_EQ(std::memcmp(song2.data(), songModule2, songModule2Size), 0);
}

}  // namespace
