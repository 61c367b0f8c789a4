// The intro on a web page (emscripten): the page starts it once for its still
// and once a run.
#include <emscripten.h>

#include <cstring>

#include "assets/assets.h"
#include "control/program.h"
#include "hosts/web/web_host.h"
#include "pager/glyph_grid.h"
#include "pager/text_pager.h"

namespace {

constexpr int pageBytes = 190;
constexpr int lineBytes = 19;  // a length byte, then the line's characters

}  // namespace

// The page offers the text being typed to a screen reader: which page, and how
// many of its lines the pager has typed whole (all ten while it wipes them),
// as page x 16 + lines; 0 before the pager's first page.
extern "C" EMSCRIPTEN_KEEPALIVE int oldintroPagerProgress() {
  const int page = intro::pagerPage;
  if (page < 1 || page > 5) return 0;
  const int cells = intro::gridRows * intro::gridColumns;
  const int lines = intro::pagerErasing || intro::pagerCursor >= cells ? intro::gridRows
                                                                       : intro::pagerCursor / intro::gridColumns;
  return page * 16 + lines;
}

// Line `line` (0..9) of page `page` (1..5) as stored, without its trailing spaces.
extern "C" EMSCRIPTEN_KEEPALIVE const char* oldintroPagerLine(int page, int line) {
  static char text[intro::gridColumns + 1];
  text[0] = 0;
  if (page < 1 || page > 5 || line < 0 || line >= intro::gridRows) return text;
  std::memcpy(text, intro::textPages + (page - 1) * pageBytes + line * lineBytes + 1, intro::gridColumns);
  int end = intro::gridColumns;
  while (end > 0 && text[end - 1] == ' ') --end;
  text[end] = 0;
  return text;
}

int main(int argc, char** argv) {
  // The page names the refresh its still shows.
  const long long still = EM_ASM_DOUBLE({ return Module.oldintroStill === undefined ? -1 : Module.oldintroStill; });
  if (still >= 0) {
    hosts::showStill(intro::runIntro, still);
    return 0;
  }
  return hosts::runWeb(argc, argv, intro::runIntro);
}
