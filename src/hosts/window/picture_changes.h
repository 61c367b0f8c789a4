#pragma once
// Which parts of the 320 x 200 picture changed between two presents, so that
// the window redraws and sends only those.
#include <cstdint>
#include <vector>

#include "hosts/screen/monitor.h"

namespace hosts {

// Of the frame loop's tiles this size, about 39 % change from one refresh to
// the next (twice as large: 49 %; smaller gain little and cost more rectangles).
inline constexpr int changeTileWidth = 16;
inline constexpr int changeTileHeight = 8;

// The machine's picture as it was scanned out: 64,000 palette indices and the
// DAC's 768 six-bit components.
struct IndexedPicture {
  const uint8_t* pixels;
  const uint8_t* dac;
};

// The tiles of `now` that look different from `before`: a pixel's index
// changed, or the colour its index names did; the neighbours in a row of
// tiles joined into one rectangle, in the picture's pixels. Comparing the
// indices reads a quarter of what comparing colours would.
std::vector<Rect> changedTiles(const IndexedPicture& before, const IndexedPicture& now);

}  // namespace hosts
