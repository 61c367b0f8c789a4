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
// Whether the watched window's display is X11's: then awaitEvents() works.
bool watching();
// Up to `timeoutMs` for the display's events, none of them read: true when
// some are queued already or arrive (or the wait was interrupted), false
// when none came. SDL's own wait reads the connection half a dozen times
// a present, each a system call that mostly finds nothing.
bool awaitEvents(int timeoutMs);
// Runs `hook` on the thread whose X call found the connection broken, with
// whether the X server still answers a new connection; the process then ends,
// with 0 if it does (the client was killed, as a window manager's kill does),
// with 1 if not. The hook must not touch the display.
void onConnectionLost(void (*hook)(bool serverAnswers));

}  // namespace hosts::x11
