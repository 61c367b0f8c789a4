#pragma once
// The glyph grid: 10 rows of 18 cells in the screen's lower left, each a glyph
// of glyphFont that drawTextGrid reveals in five phases.
#include <cstdint>

namespace intro {

struct GlyphCell {
  uint8_t x, y;   // top-left screen position
  uint8_t glyph;  // index into glyphFont
  uint8_t phase;  // 0..4 revealing, 5 or more settled
};

inline constexpr int gridRows = 10;
inline constexpr int gridColumns = 18;
inline constexpr uint8_t blankGlyph = 53;
extern GlyphCell textGrid[gridRows][gridColumns];

void initTextGrid();
void drawTextGrid();

}  // namespace intro
