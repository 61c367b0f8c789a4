#pragma once
// The window host's side of the PC stand-in: the virtual clock held to the
// real one (or to the sound device's), the frames and keys passed between the
// intro's flow and the event thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/runs/run_file.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "hosts/window/screenshot.h"
#include "hosts/window/window_audio.h"
#include "pc/machine.h"
#include "pc/quoting.h"

namespace hosts {

class RealtimeHost final : public pc::Host {
  using Clock = std::chrono::steady_clock;
  // Behind by more than this, the virtual clock gives up catching up and jumps.
  static constexpr pc::Nanos maxLag = 100'000'000;
  // Ahead by less than this, the main flow goes on without sleeping: at 2 ms
  // the intro's short waits cost no wake-up, and one a refresh is left (at
  // 1 ms, 114 a second).
  static constexpr pc::Nanos sleepThreshold = 2'000'000;

 public:
  explicit RealtimeHost(RunRecorder* recorder) : start_(Clock::now()), recorder_(recorder) {}

  pc::Nanos pace(pc::Nanos target) override {
    for (;;) {
      if (stopping_.load()) return target;
      const pc::Nanos elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
      // While the device plays, its clock is the real one: the run stays its
      // lead ahead of what it plays, so that a device a little faster or
      // slower than the machine's clock never runs dry nor falls behind.
      const pc::Nanos played = sound_ ? sound_->playedUpTo() : -1;
      const pc::Nanos ahead = played >= 0 ? target - (played + WindowSound::leadNanos) : target - (elapsed - offset_);
      if (played < 0 && -ahead > maxLag) {
        offset_ += -ahead;  // fell behind: the virtual clock jumps to now
        return target;
      }
      if (ahead < sleepThreshold) {
        // The machine's clock takes over from here should the device run dry.
        if (played >= 0) offset_ = elapsed - target;
        return target;
      }
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<pc::Nanos>(ahead, 20'000'000)));
    }
  }

  void followSound(const WindowSound* sound) { sound_ = sound; }

  // From the event thread: a key for the intro. It enters the keyboard
  // buffer at the next refresh's line 0, where a capture's scripted key
  // enters, so that a run file's keys replay exactly.
  void handOver(BiosKey key) {
    std::lock_guard<std::mutex> guard(keyLock_);
    keys_.push_back(key);
  }

  void scanOut(const pc::Snapshot& snapshot) override {
    std::vector<BiosKey> keys;
    {
      std::lock_guard<std::mutex> guard(keyLock_);
      keys.swap(keys_);
    }
    for (const BiosKey& key : keys) {
      if (pc::typeKey(key.character, key.scan) && recorder_ && !recorder_->key(snapshot.refresh, key)) {
        std::fprintf(stderr, "oldintro: %s; the run goes on unrecorded\n", recorder_->error().c_str());
        recorder_ = nullptr;
      }
    }
    refreshesShown_ = snapshot.refresh + 1;
    // The sound up to this refresh goes to the device now, not at the next tick.
    pc::flushSound();
    std::lock_guard<std::mutex> guard(frameLock_);
    std::memcpy(pixels_, snapshot.pixels, pc::screenBytes);
    std::memcpy(dac_, snapshot.dac, pc::dacBytes);
    refresh_ = snapshot.refresh;
    fresh_ = true;
  }

  void videoModeChanged(uint8_t mode) override {
    windowWanted_.store(mode == 0x13);
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
  }

  // Takes the latest frame as the one shown, if there is a new one: the
  // window draws it, and a screenshot saves it.
  bool takeFrame() {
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

  int64_t refreshesShown() const { return refreshesShown_; }  // once the main flow is done

  void markFresh() {
    std::lock_guard<std::mutex> guard(frameLock_);
    fresh_ = true;
  }

  std::atomic<bool> windowWanted_{false};
  std::atomic<bool> stopping_{false};

 private:
  Clock::time_point start_;
  pc::Nanos offset_ = 0;  // main flow only
  const WindowSound* sound_ = nullptr;  // set before the main flow starts
  std::mutex frameLock_;
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  bool fresh_ = false;
  int64_t refresh_ = -1;
  std::mutex keyLock_;
  std::vector<BiosKey> keys_;
  RunRecorder* recorder_;  // main flow only
  int64_t refreshesShown_ = 0;
  // The frame on the screen (event thread only).
  uint8_t shownPixels_[pc::screenBytes] = {};
  uint8_t shownDac_[pc::dacBytes] = {};
  int64_t shownRefresh_ = -1;
};

}  // namespace hosts
