#pragma once
// The frames between the window's two threads: the intro's flow leaves each
// scan-out here, the event thread takes the latest when it presents and keeps
// it as shown, for a screenshot.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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
    std::memcpy(latest_->pixels, snapshot.pixels, pc::screenBytes);
    std::memcpy(latest_->dac, snapshot.dac, pc::dacBytes);
    latest_->refresh = snapshot.refresh;
    arrived_ = true;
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
      // The two swap places, so no frame is copied here; the flow writes the
      // whole of the next one over what was shown.
      if (arrived_) std::swap(latest_, shown_);
      arrived_ = false;
      fresh_ = false;
    }
    return true;
  }
  const uint8_t* shownPixels() const { return shown_->pixels; }
  const uint8_t* shownDac() const { return shown_->dac; }

  // The event thread: the next take gives the latest frame again (a new window).
  void markFresh() {
    std::lock_guard<std::mutex> guard(frameLock_);
    fresh_ = true;
  }

  // The event thread: the frame on the screen as the capture's PNG of it.
  void screenshot(uint64_t seed) const {
    if (shown_->refresh < 0) return;
    try {
      const std::string path = saveScreenshot(picturesDirectory(), seed, shown_->refresh, shown_->pixels, shown_->dac);
      std::fprintf(stderr, "oldintro: screenshot of refresh %lld saved as %s\n", static_cast<long long>(shown_->refresh),
                   pc::escaped(path).c_str());
    } catch (const OutputError& error) {
      std::fprintf(stderr, "oldintro: %s\n", error.what());
    }
  }

 private:
  struct Frame {
    uint8_t pixels[pc::screenBytes] = {};
    uint8_t dac[pc::dacBytes] = {};
    int64_t refresh = -1;
  };
  std::atomic<bool> windowWanted_{false};
  std::mutex frameLock_;
  std::unique_ptr<Frame> latest_ = std::make_unique<Frame>();  // under the lock
  bool arrived_ = false;  // a frame since the last take
  bool fresh_ = false;    // the next take gives the latest frame
  // The frame on the screen (event thread only).
  std::unique_ptr<Frame> shown_ = std::make_unique<Frame>();
};

}  // namespace hosts
