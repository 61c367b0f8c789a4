#pragma once
// Which parts of the 320 x 200 picture changed between two presents, so that
// the window redraws and sends only those.
#include <cstdint>
#include <vector>

#include "hosts/screen/monitor.h"
#include "pc/machine.h"

namespace hosts {

// Of the frame loop's tiles this size, about 39 % change from one refresh to
// the next (twice as large: 49 %; smaller gain little and cost more rectangles).
inline constexpr int changeTileWidth = 16;
inline constexpr int changeTileHeight = 8;
// Inside a changed tile, what changed is marked by spans of a row this wide:
// a tile's rows often change in part only, and its output is drawn by rows.
inline constexpr int changeSpanWidth = 8;

// The machine's picture as it was scanned out: 64,000 palette indices and the
// DAC's 768 six-bit components.
struct IndexedPicture {
  const uint8_t* pixels;
  const uint8_t* dac;
};

// The picture last drawn, and what changes of it: a tile looks different if
// a pixel's index changed, or the colour one of its indices names did. Each
// tile's set of indices is kept with the picture, so that a palette change
// is matched against 200 sets rather than 64,000 pixels.
class PictureChanges {
 public:
  static constexpr int tilesAcross = frameWidth / changeTileWidth;
  static constexpr int tilesDown = frameHeight / changeTileHeight;
  static constexpr int spansAcross = frameWidth / changeSpanWidth;

  bool holding() const { return holding_; }
  const uint8_t* dac() const { return dac_; }

  // Holds `now` as drawn whole.
  void hold(const IndexedPicture& now);
  // The tiles of `now` that look different from the picture held, the
  // neighbours in a row of tiles joined into one rectangle, in the picture's
  // pixels; then holds `now`. Holding nothing, the whole picture.
  std::vector<Rect> update(const IndexedPicture& now);
  // Of the last update, for each of the picture's rows, its spans that look
  // different: bit i for pixels changeSpanWidth * i onwards. Every pixel whose
  // colour changed is in one; only a changed tile has any.
  const uint64_t* changedSpans() const { return spans_; }
  void forget() { holding_ = false; }

 private:
  struct IndexSet {
    uint64_t words[4];
  };
  void collect(int tileX, int tileY);

  bool holding_ = false;
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  IndexSet used_[tilesDown][tilesAcross] = {};
  uint64_t spans_[frameHeight] = {};
};

// The tiles of `now` that look different from `before` (as PictureChanges).
std::vector<Rect> changedTiles(const IndexedPicture& before, const IndexedPicture& now);

}  // namespace hosts
