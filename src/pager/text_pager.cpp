// The text pager: types the five pages into the glyph grid one cell per
// acting frame, wipes each with the blank glyph, and wraps to page 1.
#include "pager/text_pager.h"

#include "assets/assets.h"
#include "pager/glyph_grid.h"
#include "state/program_state.h"

namespace intro {

uint8_t pagerCursor;
uint8_t pagerDelay;
uint8_t pagerPage;
uint8_t pagerErasing;

namespace {

constexpr uint8_t cellCount = gridRows * gridColumns;  // 180
constexpr uint8_t endOfPass = 186;                     // 180..185 pause first
constexpr uint8_t pageCount = 5;
constexpr uint16_t pageBytes = 190;
constexpr uint16_t lineBytes = 19;  // length byte, then 18 characters
constexpr uint8_t questionGlyph = 54;

}  // namespace

uint8_t glyphForCharacter(uint8_t code) {
  if (code >= 'A' && code <= 'Z') return static_cast<uint8_t>(code - 'A');
  if (code >= 'a' && code <= 'z') return static_cast<uint8_t>(code - 'a');
  if (code >= 0x21 && code <= 0x3B) return static_cast<uint8_t>(code - 7);
  if (code == ' ') return blankGlyph;
  // The question mark, and anything the font has no glyph for, shows as "?".
  return questionGlyph;
}

void updateTextPager() {
  if (pagerDelay <= 2) {
    ++pagerDelay;
    return;
  }
  bool restart = false;
  if (pagerCursor < cellCount) {
    pagerDelay = 0;
    const uint8_t line = pagerCursor / gridColumns;
    const uint8_t column = pagerCursor % gridColumns;
    const uint8_t code = textPages[(pagerPage - 1) * pageBytes + line * lineBytes + 1 + column];
    GlyphCell& cell = textGrid[line][column];
    cell.glyph = pagerErasing == 1 ? blankGlyph : glyphForCharacter(code);
    cell.phase = 0;
    ++pagerCursor;
  } else if (pagerCursor < endOfPass) {
    ++pagerCursor;  // pause: pagerDelay stays above 2, so the next frame acts too
  } else {
    restart = true;
    if (pagerErasing == 1) {
      pagerErasing = 0;
      if (++pagerPage > pageCount) {
        pagerPage = 1;
        if (autoExit == 1) quitRequested = 1;
      }
    } else {
      pagerErasing = 1;
    }
  }
  if (restart) pagerCursor = 0;
  drawTextGrid();
}

}  // namespace intro
