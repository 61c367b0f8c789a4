#pragma once
// The frames between the window's two threads: the intro's flow leaves each
// scan-out here, the event thread takes the latest when it presents and keeps
// it as shown, for a screenshot.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hosts/realtime/realtime_run.h"
#include "hosts/window/screenshot.h"
#include "pc/machine.h"
#include "pc/quoting.h"

namespace hosts {

class WindowFrames final : public RealtimeFrames {
 public:
  // The intro's flow.
  void frame(const pc::Snapshot& snapshot) override {
    std::lock_guard<std::mutex> guard(frameLock_);
    std::memcpy(pixels_, snapshot.pixels, pc::screenBytes);
    std::memcpy(dac_, snapshot.dac, pc::dacBytes);
    refresh_ = snapshot.refresh;
    fresh_ = true;
  }

  void modeChanged(uint8_t mode) override {
    windowWanted_.store(mode == 0x13);
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
  }

  // Any thread: whether the intro is in mode 0x13, so that a window is wanted.
  bool windowWanted() const { return windowWanted_.load(); }

  // The event thread: takes the latest frame as the one shown, if there is a
  // new one: the window draws it, and a screenshot saves it.
  bool take() {
    {
      std::lock_guard<std::mutex> guard(frameLock_);
      if (!fresh_) return false;
      std::memcpy(shownPixels_, pixels_, sizeof shownPixels_);
      std::memcpy(shownDac_, dac_, sizeof shownDac_);
      shownRefresh_ = refresh_;
      fresh_ = false;
    }
    return true;
  }
  const uint8_t* shownPixels() const { return shownPixels_; }
  const uint8_t* shownDac() const { return shownDac_; }

  // The event thread: the next take gives the latest frame again (a new window).
  void markFresh() {
    std::lock_guard<std::mutex> guard(frameLock_);
    fresh_ = true;
  }

  // The event thread: the frame on the screen as the capture's PNG of it.
  void screenshot(uint64_t seed) const {
    if (shownRefresh_ < 0) return;
    try {
      const std::string path = saveScreenshot(picturesDirectory(), seed, shownRefresh_, shownPixels_, shownDac_);
      std::fprintf(stderr, "oldintro: screenshot of refresh %lld saved as %s\n", static_cast<long long>(shownRefresh_),
                   pc::escaped(path).c_str());
    } catch (const OutputError& error) {
      std::fprintf(stderr, "oldintro: %s\n", error.what());
    }
  }

 private:
  std::atomic<bool> windowWanted_{false};
  std::mutex frameLock_;
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  bool fresh_ = false;
  int64_t refresh_ = -1;
  // The frame on the screen (event thread only).
  uint8_t shownPixels_[pc::screenBytes] = {};
  uint8_t shownDac_[pc::dacBytes] = {};
  int64_t shownRefresh_ = -1;
};

}  // namespace hosts
