/*
 * Compares two frames tile by tile and returns the changed areas as rectangles, one row of tiles
 * after another. Runs are joined sideways only, so a change two tile rows high gives two
 * rectangles.
 */
#include "hosts/window/picture_changes.h"

#include <cstring>

namespace hosts {

static_assert(frameWidth % changeTileWidth == 0 && frameHeight % changeTileHeight == 0);

std::vector<Rect> changedTiles(const uint32_t* before, const uint32_t* now) {
  constexpr int across = frameWidth / changeTileWidth;
  std::vector<Rect> changed;
  for (int top = 0; top < frameHeight; top += changeTileHeight) {
    bool differs[across] = {};
    for (int y = top; y < top + changeTileHeight; ++y) {
      const size_t row = static_cast<size_t>(y) * frameWidth;
      for (int t = 0; t < across; ++t) {
        const size_t at = row + static_cast<size_t>(t) * changeTileWidth;
        // Once a tile is known to differ, its remaining pixel rows are not compared.
        differs[t] = differs[t] || std::memcmp(before + at, now + at, changeTileWidth * sizeof(uint32_t)) != 0;
      }
    }
    for (int t = 0; t < across;) {
      if (!differs[t]) {
        ++t;
        continue;
      }
      const int first = t;
      while (t < across && differs[t]) ++t;
      // Tiles 2 to 4 changed give x 32 and width 48.
      changed.push_back({first * changeTileWidth, top, (t - first) * changeTileWidth, changeTileHeight});
    }
  }
  return changed;
}

}  // namespace hosts
