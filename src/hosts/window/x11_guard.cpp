#include "hosts/window/x11_guard.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

// A window that another client destroys (xdotool windowclose, a window
// manager's kill) makes every later request on it fail, and Xlib's default
// answer to such an error is to end the process with code 1. For the user it
// is a closed window: the errors on it are noted and the intro ends cleanly.
// A connection the server closed (a window manager's kill) ends it as a close
// does, there being no display left to clean up on.
namespace hosts::x11 {
namespace {

std::atomic<unsigned long> watchedWindow{0};
// The watched window's display, and Xlib's count of the events it holds.
Display* watchedDisplay = nullptr;
int (*eventsQueued)(Display*, int) = nullptr;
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
void (*connectionLost)(bool serverAnswers) = nullptr;

// Xlib calls this when the connection breaks and ends the process if it
// returns: a client killed by the window manager (xdotool windowkill,
// XKillClient) is a window closed; a server that went away is a failure.
int onConnectionBroken(Display* display) {
  using DisplayString = char* (*)(Display*);
  using Open = Display* (*)(const char*);
  using Close = int (*)(Display*);
  auto name = reinterpret_cast<DisplayString>(SDL_LoadFunction(xlib, "XDisplayString"));
  auto open = reinterpret_cast<Open>(SDL_LoadFunction(xlib, "XOpenDisplay"));
  auto close = reinterpret_cast<Close>(SDL_LoadFunction(xlib, "XCloseDisplay"));
  bool answers = false;
  if (name && open && close) {
    if (Display* again = open(name(display))) {
      answers = true;
      close(again);
    }
  }
  if (connectionLost) connectionLost(answers);
  std::fflush(nullptr);
  ::_exit(answers ? 0 : 1);
}

}  // namespace

// Installed before SDL opens the display, so that SDL's own handler passes
// errors on to this one, up to the display's close. SDL links Xlib itself;
// the setter is looked up there, and the program needs no link of its own.
void install() {
  xlib = SDL_LoadObject("libX11.so.6");
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  auto setHandler = xlib ? reinterpret_cast<SetHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler")) : nullptr;
  if (setHandler) previousHandler = setHandler(onError);
  using SetIOHandler = XIOErrorHandler (*)(XIOErrorHandler);
  auto setIOHandler = xlib ? reinterpret_cast<SetIOHandler>(SDL_LoadFunction(xlib, "XSetIOErrorHandler")) : nullptr;
  if (setIOHandler) setIOHandler(onConnectionBroken);
}

void onConnectionLost(void (*hook)(bool serverAnswers)) { connectionLost = hook; }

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
  if (!eventsQueued && xlib) eventsQueued = reinterpret_cast<int (*)(Display*, int)>(SDL_LoadFunction(xlib, "XEventsQueued"));
  if (eventsQueued) watchedDisplay = info.info.x11.display;
}

bool watching() { return watchedDisplay != nullptr; }

bool awaitEvents(int timeoutMs) {
  if (!watchedDisplay || eventsQueued(watchedDisplay, QueuedAlready) > 0) return true;
  pollfd connection{ConnectionNumber(watchedDisplay), POLLIN, 0};
  return ::poll(&connection, 1, timeoutMs) != 0;
}

bool windowGone() { return destroyed.load(); }

}  // namespace hosts::x11
