#pragma once
// The window's guard against X errors on a window another client destroyed.
struct SDL_Window;

namespace hosts::x11 {

// Before SDL opens the display: X errors pass through the guard first.
void install();
// Before the window is shown: errors on this window mean "the window is gone".
void watch(SDL_Window* window);
// Whether the watched window was destroyed by another client.
bool windowGone();

}  // namespace hosts::x11
