#include "hosts/window/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/runs/run_file.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/window/present_clock.h"
#include "hosts/window/sdl_keys.h"
#include "hosts/window/screenshot.h"
#include "hosts/window/sdl_window.h"
#include "hosts/window/stop_signals.h"
#include "hosts/window/window_audio.h"
#include "hosts/window/x11_guard.h"
#include "pc/machine.h"

namespace hosts {
namespace {

using Clock = std::chrono::steady_clock;

// Behind by more than this, the virtual clock gives up catching up and jumps.
constexpr pc::Nanos maxLag = 100'000'000;
// Ahead by less than this, the main flow goes on without sleeping: at 2 ms
// the intro's short waits cost no wake-up, and one a refresh is left (at
// 1 ms, 114 a second).
constexpr pc::Nanos sleepThreshold = 2'000'000;

class RealtimeHost final : public pc::Host {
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

  // Copies the latest frame out if there is a new one, with its border colour.
  // The frame is kept as shown, for a screenshot.
  bool takeFrame(uint32_t* argb, uint32_t& border) {
    {
      std::lock_guard<std::mutex> guard(frameLock_);
      if (!fresh_) return false;
      std::memcpy(shownPixels_, pixels_, sizeof shownPixels_);
      std::memcpy(shownDac_, dac_, sizeof shownDac_);
      shownRefresh_ = refresh_;
      fresh_ = false;
    }
    snapshotToArgb(shownPixels_, shownDac_, argb);
    border = borderArgb(shownDac_);
    return true;
  }

  void screenshot(uint64_t seed) const {
    if (shownRefresh_ < 0) return;
    try {
      const std::string path = saveScreenshot(picturesDirectory(), seed, shownRefresh_, shownPixels_, shownDac_);
      std::fprintf(stderr, "oldintro: screenshot of refresh %lld saved as %s\n", static_cast<long long>(shownRefresh_),
                   path.c_str());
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

// The sound, for an end that cannot come back to the loop (the event thread's
// own X call found the connection gone).
std::atomic<WindowSound*> openSound{nullptr};

void onDisplayLost(bool serverAnswers) {
  if (WindowSound* sound = openSound.exchange(nullptr)) sound->close(0);
  if (!serverAnswers) std::fprintf(stderr, "oldintro: the X server went away; the intro ends\n");
}

}  // namespace

int runRealtime(const RealtimeOptions& options, void (*program)(), void (*afterClose)()) {
  pc::MachineConfig config;
  try {
    config.heapBytes = pc::conventionalMemoryFromEnvironment(config.heapBytes);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "oldintro: %s\n", error.what());
    return 2;
  }
  const char* renderDriver = std::getenv("SDL_RENDER_DRIVER");
  const char* framebufferAcceleration = std::getenv("SDL_FRAMEBUFFER_ACCELERATION");
  RendererLook look;  // while the intro starts up
  if (needsRendererReport(options.presentation, renderDriver, framebufferAcceleration)) look.start(openVideo);
  // Ctrl+C typed into the window is the intro's (code 3); SIGINT from the
  // terminal ends the program. After the look's fork: its child starts from a
  // process of one thread.
  watchStopSignals();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  x11::install();
  std::string noDisplay;
  if (SDL_Init(SDL_INIT_EVENTS) != 0) noDisplay = SDL_GetError();
  if (noDisplay.empty() && !openVideo(noDisplay)) SDL_Quit();
  if (!noDisplay.empty()) {
    std::fprintf(stderr,
                 "oldintro: cannot open a window (%s); without a display, render offline with oldintro-capture\n",
                 noDisplay.c_str());
    return 1;
  }

  config.arguments = options.introArguments;
  config.seed = options.seed ? *options.seed
                             : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::unique_ptr<RunRecorder> recorder;
  if (!options.record.empty()) {
    try {
      recorder = std::make_unique<RunRecorder>(options.record, config.seed, config.arguments);
    } catch (const OutputError& error) {
      std::fprintf(stderr, "oldintro: %s\n", error.what());
      SDL_Quit();
      return 1;
    }
  }
  RealtimeHost host(recorder.get());

  // Known before the sound and the intro start: neither runs unseen while the
  // look ends.
  RendererReport report;
  if (needsRendererReport(options.presentation, renderDriver, framebufferAcceleration)) report = look.finish(5000);
  const Presentation path = choosePresentation(options.presentation, renderDriver, framebufferAcceleration, report);
  takeStopSignals([] {
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
  });

  // Sound: the timer ticks and the chip run on the main flow's clock, as in
  // the capture, and the device plays the samples a little behind.
  WindowSound sound;
  if (!sound.open()) std::fprintf(stderr, "oldintro: no sound (%s); the intro runs silently\n", SDL_GetError());
  config.ticksOnMainClock = true;
  openSound.store(&sound);
  x11::onConnectionLost(onDisplayLost);
  pc::powerOn(host, config);
  if (sound.opened()) {
    pc::setSoundSink(&sound);
    host.followSound(&sound);
  }
  sound.start();

  std::atomic<bool> finished{false};
  std::atomic<bool> closedByUser{false};
  int exitCode = 0;
  std::thread mainFlow([&] {
    exitCode = pc::run(program);
    if (closedByUser.load() && afterClose) pc::run(afterClose);
    pc::flushSound();
    finished.store(true);
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
  });

  Window window;
  std::vector<uint32_t> argb(frameWidth * frameHeight);
  uint32_t border = 0xFF000000u;
  std::string windowError;
  bool windowFailed = false;
  PresentClock presents;
  // SDL's event wait blocks on these drivers; on the others (dummy, KMSDRM,
  // offscreen) it polls every millisecond, so there the loop sleeps until its
  // next present and takes the events then.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const bool waitBlocks = driver == "x11" || driver == "wayland";
  while (!finished.load() && !stopSignalReceived()) {
    if (host.windowWanted_.load() && !window.window && !windowFailed) {
      if (window.create(path, options.presentation != Presentation::automatic, options.fullscreen, options.size,
                        windowError)) {
        x11::watch(window.window);
        SDL_ShowWindow(window.window);
        SDL_DisplayMode mode{};
        SDL_GetCurrentDisplayMode(0, &mode);
        presents.start(mode.refresh_rate, Clock::now());
        host.markFresh();
      } else {
        std::fprintf(stderr, "oldintro: cannot open a window (%s); render offline with oldintro-capture\n",
                     windowError.c_str());
        windowFailed = true;
        host.stopping_.store(true);
        pc::requestPowerOff();
      }
    } else if (!host.windowWanted_.load() && window.window) {
      window.close();
    }

    const auto wait = window.window ? presents.wait(Clock::now()) : std::chrono::milliseconds(50);
    SDL_Event event;
    const int waitMs = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    if (!waitBlocks) SDL_Delay(static_cast<Uint32>(waitMs));
    if (waitBlocks ? SDL_WaitEventTimeout(&event, waitMs) : SDL_PollEvent(&event)) {
      do {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) window.invalidate();
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
          closedByUser.store(true);
          host.stopping_.store(true);
          pc::requestPowerOff();
        } else if (event.type == SDL_KEYDOWN) {
          const SDL_Keysym& key = event.key.keysym;
          if (isFullscreenKey(key)) {
            if (window.window && !event.key.repeat) window.toggleFullscreen();
            continue;
          }
          if (isScreenshotKey(key)) {
            if (!event.key.repeat) host.screenshot(config.seed);
            continue;
          }
          if (const auto typed = biosKey(key)) host.handOver(*typed);
        }
      } while (SDL_PollEvent(&event));
    }
    if (x11::windowGone() && !closedByUser.load()) {
      closedByUser.store(true);
      host.stopping_.store(true);
      pc::requestPowerOff();
    }
    if (window.window && !x11::windowGone() && presents.due(Clock::now())) {
      const bool update = host.takeFrame(argb.data(), border);
      window.present(argb.data(), border, update);
      presents.presented(Clock::now());
    }
  }
  const bool signalled = stopSignalReceived() != 0;
  if (signalled) {
    // At once: the sound first, then the intro wherever it is.
    sound.close(0);
    host.stopping_.store(true);
    pc::requestPowerOff();
  }
  mainFlow.join();
  // An intro that ended by itself is heard to its end; a closed window is not.
  sound.close(closedByUser.load() ? 0 : 500);
  openSound.store(nullptr);
  // Cut short by a close or a signal, the run file says where it ended.
  const bool cutShort = closedByUser.load() || signalled;
  if (recorder && recorder->error().empty() && cutShort && !recorder->end(host.refreshesShown())) {
    std::fprintf(stderr, "oldintro: %s\n", recorder->error().c_str());
  }
  window.close();
  SDL_Quit();
  releaseStopSignals();
  if (windowFailed) return 1;
  return closedByUser.load() ? 0 : exitCode;
}

}  // namespace hosts
