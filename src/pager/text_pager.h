#pragma once
// The text pager: types the five pages of textPages into the glyph grid cell
// by cell, pauses, wipes the page and goes on with the next.
#include <cstdint>

namespace intro {

extern uint8_t pagerCursor;   // 0..179 cell, 180..185 pause, 186 end of pass
extern uint8_t pagerDelay;    // 0..3
extern uint8_t pagerPage;     // 1..5
extern uint8_t pagerErasing;  // 0 typing, 1 erasing

uint8_t glyphForCharacter(uint8_t code);
void updateTextPager();

}  // namespace intro
