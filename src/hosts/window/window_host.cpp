#include "hosts/window/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/screen/frame_pixels.h"
#include "hosts/window/present_clock.h"
#include "hosts/window/sdl_keys.h"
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
  RealtimeHost() : start_(Clock::now()) {}

  pc::Nanos pace(pc::Nanos target) override {
    for (;;) {
      if (stopping_.load()) return target;
      const pc::Nanos real = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count() - offset_;
      if (real - target > maxLag) {
        offset_ += real - target;  // fell behind: the virtual clock jumps to now
        return target;
      }
      const pc::Nanos ahead = target - real;
      if (ahead < sleepThreshold) return target;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<pc::Nanos>(ahead, 20'000'000)));
    }
  }

  void scanOut(const pc::Snapshot& snapshot) override {
    std::lock_guard<std::mutex> guard(frameLock_);
    std::memcpy(pixels_, snapshot.pixels, pc::screenBytes);
    std::memcpy(dac_, snapshot.dac, pc::dacBytes);
    fresh_ = true;
  }

  void videoModeChanged(uint8_t mode) override {
    windowWanted_.store(mode == 0x13);
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
  }

  // Copies the latest frame out if there is a new one, with its border colour.
  bool takeFrame(uint32_t* argb, uint32_t& border) {
    uint8_t pixels[pc::screenBytes];
    uint8_t dac[pc::dacBytes];
    {
      std::lock_guard<std::mutex> guard(frameLock_);
      if (!fresh_) return false;
      std::memcpy(pixels, pixels_, sizeof pixels);
      std::memcpy(dac, dac_, sizeof dac);
      fresh_ = false;
    }
    snapshotToArgb(pixels, dac, argb);
    border = borderArgb(dac);
    return true;
  }

  void markFresh() {
    std::lock_guard<std::mutex> guard(frameLock_);
    fresh_ = true;
  }

  std::atomic<bool> windowWanted_{false};
  std::atomic<bool> stopping_{false};

 private:
  Clock::time_point start_;
  pc::Nanos offset_ = 0;  // main flow only
  std::mutex frameLock_;
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  bool fresh_ = false;
};

// The sound device, for an end that cannot come back to the loop.
std::atomic<SDL_AudioDeviceID> openAudio{0};

void onDisplayLost(bool serverAnswers) {
  if (const SDL_AudioDeviceID audio = openAudio.exchange(0)) SDL_CloseAudioDevice(audio);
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

  RealtimeHost host;
  config.arguments = options.introArguments;
  config.seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());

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

  // Sound: the callback runs the timer ticks at their sample. Without an
  // audio device the ticks run on the main flow's clock and nothing sounds.
  const SDL_AudioDeviceID audio = openWindowAudio();
  if (audio == 0) std::fprintf(stderr, "oldintro: no sound (%s); the intro runs silently\n", SDL_GetError());
  config.ticksOnMainClock = audio == 0;
  openAudio.store(audio);
  x11::onConnectionLost(onDisplayLost);
  pc::powerOn(host, config);
  if (audio != 0) SDL_PauseAudioDevice(audio, 0);

  std::atomic<bool> finished{false};
  std::atomic<bool> closedByUser{false};
  int exitCode = 0;
  std::thread mainFlow([&] {
    exitCode = pc::run(program);
    if (closedByUser.load() && afterClose) pc::run(afterClose);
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
          if (const auto typed = biosKey(key)) pc::typeKey(typed->character, typed->scan);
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
    if (openAudio.exchange(0) != 0) SDL_CloseAudioDevice(audio);
    host.stopping_.store(true);
    pc::requestPowerOff();
  }
  mainFlow.join();
  if (openAudio.exchange(0) != 0) SDL_CloseAudioDevice(audio);
  window.close();
  SDL_Quit();
  releaseStopSignals();
  if (windowFailed) return 1;
  return closedByUser.load() ? 0 : exitCode;
}

}  // namespace hosts
