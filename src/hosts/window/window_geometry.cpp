/*
 * Picks the window's size from a scale, an explicit size or the desktop, in that order, then
 * centres it.
 */
#include "hosts/window/window_geometry.h"

#include <algorithm>
#include <cstdint>

namespace hosts {

Rect placeWindow(const WindowSize& wanted, const Rect& usable) {
  int w = wanted.width, h = wanted.height;
  if (wanted.scale > 0) {
    w = areaUnitWidth * wanted.scale;
    h = areaUnitHeight * wanted.scale;
  } else if (w <= 0 || h <= 0) {
    // 90 %: room for the window manager's frame and a little desktop round it.
    const int64_t across = int64_t{usable.w} * 9 / 10 / areaUnitWidth;
    const int64_t down = int64_t{usable.h} * 9 / 10 / areaUnitHeight;
    // A usable 1920 x 1040 gives min(5, 3) = 3 and so a 984 x 738 window; a desktop too small for
    // one unit still gets 1.
    const int factor = static_cast<int>(std::clamp<int64_t>(std::min(across, down), 1, largestWindowScale));
    w = areaUnitWidth * factor;
    h = areaUnitHeight * factor;
  }
  const int x = usable.x + std::max(0, (usable.w - w) / 2);
  const int y = usable.y + std::max(0, (usable.h - h) / 2);
  return {x, y, w, h};
}

}  // namespace hosts
