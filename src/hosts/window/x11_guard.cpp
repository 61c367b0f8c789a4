#include "hosts/window/x11_guard.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

// A window that another client destroys (xdotool windowclose, a window
// manager's kill) makes every later request on it fail, and Xlib's default
// answer to such an error is to end the process with code 1. For the user it
// is a closed window: the errors on it are noted and the intro ends cleanly.
namespace hosts::x11 {
namespace {

std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> destroyed{false};
XErrorHandler previousHandler = nullptr;
// GLX's request code and first error code on the window's display: a swap on
// a window that is gone fails as GLX's own "bad drawable", on GLX's drawable.
std::atomic<int> glxRequest{-1};
std::atomic<int> glxErrors{-1};

bool windowIsGone(const XErrorEvent* error) {
  const unsigned long window = watchedWindow.load();
  if (window == 0) return false;
  const bool badWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (badWindow && error->resourceid == window) return true;
  if (error->request_code != glxRequest.load()) return false;
  // GLXBadDrawable, GLXBadCurrentWindow, GLXBadCurrentDrawable, GLXBadWindow
  const int glx = error->error_code - glxErrors.load();
  return badWindow || glx == 2 || glx == 5 || glx == 11 || glx == 12;
}

int onError(Display* display, XErrorEvent* error) {
  if (destroyed.load() || windowIsGone(error)) {
    destroyed.store(true);
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

void* xlib = nullptr;

}  // namespace

// Installed before SDL opens the display, so that SDL's own handler passes
// errors on to this one, up to the display's close. SDL links Xlib itself;
// the setter is looked up there, and the program needs no link of its own.
void install() {
  xlib = SDL_LoadObject("libX11.so.6");
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  auto setHandler = xlib ? reinterpret_cast<SetHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler")) : nullptr;
  if (setHandler) previousHandler = setHandler(onError);
}

// Before the window is shown: a close that lands as soon as it maps must find
// the watch in place.
void watch(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
  auto query = xlib ? reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib, "XQueryExtension")) : nullptr;
  int request = 0, event = 0, errors = 0;
  if (query && query(info.info.x11.display, "GLX", &request, &event, &errors)) {
    glxRequest.store(request);
    glxErrors.store(errors);
  }
  watchedWindow.store(info.info.x11.window);
}

bool windowGone() { return destroyed.load(); }

}  // namespace hosts::x11
