// Placeholder until the glyph grid lands.
#include "pager/glyph_grid.h"
namespace intro {
GlyphCell textGrid[gridRows][gridColumns];
void initTextGrid() {}
void drawTextGrid() {}
}  // namespace intro
