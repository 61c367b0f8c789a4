#include "hosts/window/picture_changes.h"

#include <cstring>

namespace hosts {

static_assert(frameWidth % changeTileWidth == 0 && frameHeight % changeTileHeight == 0);

std::vector<Rect> changedTiles(const IndexedPicture& before, const IndexedPicture& now) {
  constexpr int across = frameWidth / changeTileWidth;
  // The palette entries whose colour changed; most refreshes of the palette
  // animation change some, so a tile whose indices stayed may still change.
  bool recoloured[256] = {};
  bool anyRecoloured = false;
  for (int i = 0; i < 256; ++i) {
    recoloured[i] = std::memcmp(before.dac + 3 * i, now.dac + 3 * i, 3) != 0;
    anyRecoloured = anyRecoloured || recoloured[i];
  }
  std::vector<Rect> changed;
  for (int top = 0; top < frameHeight; top += changeTileHeight) {
    bool differs[across] = {};
    for (int y = top; y < top + changeTileHeight; ++y) {
      const size_t row = static_cast<size_t>(y) * frameWidth;
      for (int t = 0; t < across; ++t) {
        if (differs[t]) continue;
        const size_t at = row + static_cast<size_t>(t) * changeTileWidth;
        differs[t] = std::memcmp(before.pixels + at, now.pixels + at, changeTileWidth) != 0;
        if (differs[t] || !anyRecoloured) continue;
        // The indices are the same here: the tile changes if one of them was
        // recoloured (a row's lookups without a branch between them).
        bool any = false;
        for (int x = 0; x < changeTileWidth; ++x) any |= recoloured[now.pixels[at + x]];
        differs[t] = any;
      }
    }
    for (int t = 0; t < across;) {
      if (!differs[t]) {
        ++t;
        continue;
      }
      const int first = t;
      while (t < across && differs[t]) ++t;
      changed.push_back({first * changeTileWidth, top, (t - first) * changeTileWidth, changeTileHeight});
    }
  }
  return changed;
}

}  // namespace hosts
