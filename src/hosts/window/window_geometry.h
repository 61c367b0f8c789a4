#pragma once
// The window's size and place on the desktop, chosen or fitted to it.
#include "hosts/screen/monitor.h"

namespace hosts {

// The monitor area (picture and border, 4:3) at one window pixel a picture
// column: 320 columns and the border's 8 dots (4 columns) either side.
inline constexpr int areaUnitWidth = monitorDots / 2;           // 328
inline constexpr int areaUnitHeight = areaUnitWidth * 3 / 4;    // 246
inline constexpr int largestWindowSide = 16384;
inline constexpr int largestWindowScale = 16;

// What the user asked for: a scale, a size, or neither (fit the desktop).
struct WindowSize {
  int scale = 0;  // 1..largestWindowScale: the monitor area that many times
  int width = 0, height = 0;
};

// The window's inside for a desktop whose usable part (without panels) is
// `usable`: the size asked for, or by default the largest whole factor of
// the monitor area that fits 90 % of it (at least one). Centred; where it is
// larger than the desktop, its top left corner (and so the title bar the
// window manager puts above it) at the desktop's.
Rect placeWindow(const WindowSize& wanted, const Rect& usable);

}  // namespace hosts
