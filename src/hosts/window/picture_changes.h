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

// The tiles of `now` that differ from `before`, the neighbours in a row of
// tiles joined into one rectangle; in the picture's pixels.
std::vector<Rect> changedTiles(const uint32_t* before, const uint32_t* now);

}  // namespace hosts
