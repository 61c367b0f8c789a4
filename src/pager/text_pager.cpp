// Placeholder until the pager lands.
#include "pager/text_pager.h"
#include "control/program.h"
namespace intro {
uint8_t pagerCursor;
uint8_t pagerDelay;
uint8_t pagerPage;
uint8_t pagerErasing;
uint8_t glyphForCharacter(uint8_t) { return 53; }
void updateTextPager() {
  if (pagerDelay <= 2) { ++pagerDelay; return; }
  if (++pagerCursor == 187) { pagerCursor = 0; if (autoExit) quitRequested = 1; }
}
}  // namespace intro
