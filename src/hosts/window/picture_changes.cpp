#include "hosts/window/picture_changes.h"

#include <cstring>

namespace hosts {

static_assert(frameWidth % changeTileWidth == 0 && frameHeight % changeTileHeight == 0);
static_assert(changeTileWidth == 16, "a tile's row is compared as two 8-byte words");

namespace {

bool rowDiffers(const uint8_t* a, const uint8_t* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) != 0;
}

}  // namespace

void PictureChanges::collect(int tileX, int tileY) {
  IndexSet& set = used_[tileY][tileX];
  set = {};
  for (int y = tileY * changeTileHeight; y < (tileY + 1) * changeTileHeight; ++y) {
    const uint8_t* row = pixels_ + static_cast<size_t>(y) * frameWidth + static_cast<size_t>(tileX) * changeTileWidth;
    for (int x = 0; x < changeTileWidth; ++x) set.words[row[x] >> 6] |= uint64_t{1} << (row[x] & 63);
  }
}

void PictureChanges::hold(const IndexedPicture& now) {
  std::memcpy(pixels_, now.pixels, pc::screenBytes);
  std::memcpy(dac_, now.dac, pc::dacBytes);
  for (int ty = 0; ty < tilesDown; ++ty) {
    for (int tx = 0; tx < tilesAcross; ++tx) collect(tx, ty);
  }
  holding_ = true;
}

std::vector<Rect> PictureChanges::update(const IndexedPicture& now) {
  if (!holding_) {
    hold(now);
    return {{0, 0, frameWidth, frameHeight}};
  }
  IndexSet recoloured{};
  bool anyRecoloured = false;
  for (int i = 0; i < 256; ++i) {
    if (std::memcmp(dac_ + 3 * i, now.dac + 3 * i, 3) == 0) continue;
    recoloured.words[i >> 6] |= uint64_t{1} << (i & 63);
    anyRecoloured = true;
  }
  std::memcpy(dac_, now.dac, pc::dacBytes);
  std::vector<Rect> changed;
  for (int ty = 0; ty < tilesDown; ++ty) {
    bool differs[tilesAcross];
    for (int tx = 0; tx < tilesAcross; ++tx) {
      const size_t first = static_cast<size_t>(ty) * changeTileHeight * frameWidth + static_cast<size_t>(tx) * changeTileWidth;
      bool moved = false;
      for (int y = 0; y < changeTileHeight && !moved; ++y) {
        moved = rowDiffers(pixels_ + first + static_cast<size_t>(y) * frameWidth, now.pixels + first + static_cast<size_t>(y) * frameWidth);
      }
      if (moved) {
        // Only a tile whose indices moved is copied, and its set made anew.
        for (int y = 0; y < changeTileHeight; ++y) {
          const size_t at = first + static_cast<size_t>(y) * frameWidth;
          std::memcpy(pixels_ + at, now.pixels + at, changeTileWidth);
        }
        collect(tx, ty);
      }
      const IndexSet& used = used_[ty][tx];
      differs[tx] = moved || (anyRecoloured && ((used.words[0] & recoloured.words[0]) | (used.words[1] & recoloured.words[1]) |
                                                (used.words[2] & recoloured.words[2]) | (used.words[3] & recoloured.words[3])) != 0);
    }
    for (int t = 0; t < tilesAcross;) {
      if (!differs[t]) {
        ++t;
        continue;
      }
      const int first = t;
      while (t < tilesAcross && differs[t]) ++t;
      changed.push_back({first * changeTileWidth, ty * changeTileHeight, (t - first) * changeTileWidth, changeTileHeight});
    }
  }
  return changed;
}

std::vector<Rect> changedTiles(const IndexedPicture& before, const IndexedPicture& now) {
  PictureChanges changes;
  changes.hold(before);
  return changes.update(now);
}

}  // namespace hosts
