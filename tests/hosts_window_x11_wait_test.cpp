// The event thread's wait on the X connection: on a private X server, it
// neither sleeps through events Xlib has read already nor misses those that
// arrive while it waits.
#include <SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "hosts/window/x11_guard.h"

namespace {

// Xvfb on a display number of its own choosing, ended with the test.
class PrivateXServer {
 public:
  PrivateXServer() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      // Its search for a free display number is no part of the test's output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
      }
      const std::string fd = std::to_string(ends[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    std::string number;
    pollfd from{ends[0], POLLIN, 0};
    while (pid_ > 0 && number.find('\n') == std::string::npos && ::poll(&from, 1, 20000) > 0) {
      char chunk[16];
      const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, static_cast<size_t>(got));
    }
    ::close(ends[0]);
    if (number.find('\n') != std::string::npos) display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }  // empty: none started

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Takes SDL's events until one of the window's is `wanted` (false: none within 20 s).
bool pumpUntil(Uint8 wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  SDL_Event event;
  while (std::chrono::steady_clock::now() < deadline) {
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_WINDOWEVENT && event.window.event == wanted) return true;
    }
    SDL_Delay(5);
  }
  return false;
}

TEST(X11Wait, EventsReadAlreadyOrArrivingEndTheWait) {
  PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
  ASSERT_EQ(setenv("DISPLAY", server.display().c_str(), 1), 0);
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "x11", 1), 0);
  hosts::x11::install();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the surface through X's shared memory, synced
  SDL_Window* window = SDL_CreateWindow("wait", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  hosts::x11::watch(window);
  ASSERT_TRUE(hosts::x11::watching());
  SDL_ShowWindow(window);
  ASSERT_TRUE(pumpUntil(SDL_WINDOWEVENT_EXPOSED));
  ASSERT_NE(SDL_GetWindowSurface(window), nullptr) << SDL_GetError();
  SDL_UpdateWindowSurface(window);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_FALSE(hosts::x11::awaitEvents(0)) << "nothing was sent";

  // A property changed sends the window an event; the surface's update then
  // waits for the server's answer, which comes after it: Xlib has read the
  // event and holds it, and the connection has nothing more.
  SDL_SetWindowTitle(window, "held");
  SDL_UpdateWindowSurface(window);
  EXPECT_TRUE(hosts::x11::awaitEvents(0)) << "an event Xlib holds slept through";
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  // The same event, not read yet: the wait ends when it arrives.
  SDL_SetWindowTitle(window, "arriving");
  EXPECT_TRUE(hosts::x11::awaitEvents(20000)) << "an event that arrived not seen";

  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
