// The 10 x 18 glyph grid and its renderer, which opens each glyph from its
// middle row outwards over five calls.
#include "pager/glyph_grid.h"

#include "assets/assets.h"
#include "display/vga_primitives.h"

namespace intro {

GlyphCell textGrid[gridRows][gridColumns];

namespace {

constexpr uint8_t settledPhase = 5;
constexpr uint8_t middleRow = 4;
constexpr uint8_t glyphWidth = 8;
constexpr uint8_t cellHeight = 10;
constexpr uint8_t gridLeft = 4;
constexpr uint8_t gridTop = 96;
// Never shown: every cell gets a real glyph before its first reveal.
constexpr uint8_t unusedGlyph = 52;

// One glyph row of a cell; the pixel being replaced decides whether the
// glyph lands tinted, so text inside the wave-edge band keeps the band's +32.
void drawGlyphRow(const GlyphCell& cell, uint8_t row) {
  const uint16_t y = cell.y + row;
  for (uint8_t k = 0; k < glyphWidth; ++k) {
    const uint16_t x = cell.x + k;
    const uint8_t offset = getPixel(x, y) >= entry::tintOffset ? entry::tintOffset : 0;
    putPixel(x, y, static_cast<uint8_t>(glyphFont[cell.glyph][row][k] + offset));
  }
}

}  // namespace

void initTextGrid() {
  for (uint8_t i = 0; i < gridRows; ++i) {
    for (uint8_t j = 0; j < gridColumns; ++j) {
      textGrid[i][j] = GlyphCell{static_cast<uint8_t>(j * glyphWidth + gridLeft),
                                 static_cast<uint8_t>(i * cellHeight + gridTop), unusedGlyph, settledPhase};
    }
  }
}

void drawTextGrid() {
  for (auto& row : textGrid) {
    for (GlyphCell& cell : row) {
      if (cell.phase >= settledPhase) continue;
      // Phase 0 writes row 4 twice, with the same result.
      drawGlyphRow(cell, static_cast<uint8_t>(middleRow - cell.phase));
      drawGlyphRow(cell, static_cast<uint8_t>(middleRow + cell.phase));
      ++cell.phase;
    }
  }
}

}  // namespace intro
