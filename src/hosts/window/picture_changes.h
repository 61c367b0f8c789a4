#pragma once
// Which parts of the 320 x 200 picture changed between two presents, so that
// the window redraws and sends only those.
#include <cstdint>
#include <vector>

#include "hosts/screen/monitor.h"

namespace hosts {

inline constexpr int changeTileWidth = 32;
inline constexpr int changeTileHeight = 8;

// The tiles of `now` that differ from `before`, the neighbours in a row of
// tiles joined into one rectangle; in the picture's pixels.
std::vector<Rect> changedTiles(const uint32_t* before, const uint32_t* now);

}  // namespace hosts
