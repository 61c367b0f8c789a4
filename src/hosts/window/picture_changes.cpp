/*
 * Finds what changed between the picture held and a new one, as rectangles of tiles to send and as
 * a bit mask of 8-pixel spans for each row to draw. An update compares the palettes, then each
 * tile's pixels, and matches the recoloured indices against the tile's set of used indices. The
 * held pixels, palette and sets are brought up to date on the way, so each update is measured
 * against the one before. The masks stay valid until the next update.
 */
#include "hosts/window/picture_changes.h"

#include <algorithm>
#include <cstring>

namespace hosts {

static_assert(frameWidth % changeTileWidth == 0 && frameHeight % changeTileHeight == 0);

namespace {

constexpr int spansPerTile = changeTileWidth / changeSpanWidth;
static_assert(changeTileWidth % changeSpanWidth == 0 && changeSpanWidth == 8, "a span is compared as one 8-byte word");
// A row's spans must fit one 64-bit mask; 320 pixels make 40.
static_assert(PictureChanges::spansAcross <= 64);

// memcpy reads the words without asking for aligned pointers; only equality counts, so byte order
// does not matter.
bool spanDiffers(const uint8_t* a, const uint8_t* b) {
  uint64_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x != y;
}

}  // namespace

// Reads the held pixels, so the tile must already be copied into pixels_. The set starts empty, or
// indices that have left the tile would stay in it.
void PictureChanges::collect(int tileX, int tileY) {
  IndexSet& set = used_[tileY][tileX];
  set = {};
  for (int y = tileY * changeTileHeight; y < (tileY + 1) * changeTileHeight; ++y) {
    const uint8_t* row = pixels_ + static_cast<size_t>(y) * frameWidth + static_cast<size_t>(tileX) * changeTileWidth;
    // The top two bits of an index choose the word, the low six the bit: 200 is bit 8 of word 3.
    for (int x = 0; x < changeTileWidth; ++x) set.words[row[x] >> 6] |= uint64_t{1} << (row[x] & 63);
  }
}

// Leaves the span masks alone: they still describe the last update.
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
    // With nothing to compare against, every span counts as changed: the low 40 bits of each row.
    std::fill(std::begin(spans_), std::end(spans_), (uint64_t{1} << spansAcross) - 1);
    return {{0, 0, frameWidth, frameHeight}};
  }
  IndexSet recoloured{};
  uint8_t isRecoloured[256];
  bool anyRecoloured = false;
  for (int i = 0; i < 256; ++i) {
    isRecoloured[i] = std::memcmp(dac_ + 3 * i, now.dac + 3 * i, 3) != 0;
    if (!isRecoloured[i]) continue;
    recoloured.words[i >> 6] |= uint64_t{1} << (i & 63);
    anyRecoloured = true;
  }
  // Replaced only now that the comparison is done. The masks below are cleared because tiles OR
  // their bits into them.
  std::memcpy(dac_, now.dac, pc::dacBytes);
  std::fill(std::begin(spans_), std::end(spans_), 0);
  std::vector<Rect> changed;
  for (int ty = 0; ty < tilesDown; ++ty) {
    bool differs[tilesAcross];
    for (int tx = 0; tx < tilesAcross; ++tx) {
      const size_t first = static_cast<size_t>(ty) * changeTileHeight * frameWidth + static_cast<size_t>(tx) * changeTileWidth;
      // Bit s of a row: its span s in the tile holds an index that moved.
      unsigned movedSpans[changeTileHeight];
      bool moved = false;
      for (int y = 0; y < changeTileHeight; ++y) {
        const size_t at = first + static_cast<size_t>(y) * frameWidth;
        movedSpans[y] = 0;
        for (int s = 0; s < spansPerTile; ++s) {
          movedSpans[y] |= unsigned{spanDiffers(pixels_ + at + s * changeSpanWidth, now.pixels + at + s * changeSpanWidth)} << s;
        }
        moved = moved || movedSpans[y] != 0;
      }
      if (moved) {
        // Only a tile whose indices moved is copied, and its set made anew.
        for (int y = 0; y < changeTileHeight; ++y) {
          const size_t at = first + static_cast<size_t>(y) * frameWidth;
          std::memcpy(pixels_ + at, now.pixels + at, changeTileWidth);
        }
        collect(tx, ty);
      }
      // This is the set after the move. A recoloured index that has just left the tile needs no
      // match, since its old pixels are in moved spans.
      const IndexSet& used = used_[ty][tx];
      const bool recolouredHere =
          anyRecoloured && ((used.words[0] & recoloured.words[0]) | (used.words[1] & recoloured.words[1]) |
                            (used.words[2] & recoloured.words[2]) | (used.words[3] & recoloured.words[3])) != 0;
      differs[tx] = moved || recolouredHere;
      if (!differs[tx]) continue;
      // Every index of the tile recoloured (a palette turned whole): every span.
      const bool allRecoloured =
          recolouredHere && ((used.words[0] & ~recoloured.words[0]) | (used.words[1] & ~recoloured.words[1]) |
                             (used.words[2] & ~recoloured.words[2]) | (used.words[3] & ~recoloured.words[3])) == 0;
      for (int y = 0; y < changeTileHeight; ++y) {
        // Where only some indices were recoloured, the moved spans are the start, and the loop
        // below adds those holding a recoloured pixel.
        unsigned spans = allRecoloured ? (1u << spansPerTile) - 1 : movedSpans[y];
        const uint8_t* row = pixels_ + first + static_cast<size_t>(y) * frameWidth;
        for (int s = 0; recolouredHere && !allRecoloured && s < spansPerTile; ++s) {
          uint8_t hit = 0;
          for (int x = s * changeSpanWidth; x < (s + 1) * changeSpanWidth; ++x) hit |= isRecoloured[row[x]];
          spans |= unsigned{hit != 0} << s;
        }
        // Each tile owns two bits of the row: tile 3 shifts by 6, to spans 6 and 7, pixels 48 to
        // 63.
        spans_[ty * changeTileHeight + y] |= uint64_t{spans} << (tx * spansPerTile);
      }
    }
    for (int t = 0; t < tilesAcross;) {
      if (!differs[t]) {
        ++t;
        continue;
      }
      // Tiles 2, 3 and 4 changed together give one rectangle at x 32, 48 wide.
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
