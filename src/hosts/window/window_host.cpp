#include "hosts/window/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/runs/run_file.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/window/present_clock.h"
#include "hosts/window/realtime_host.h"
#include "hosts/window/sdl_keys.h"
#include "hosts/window/sdl_window.h"
#include "hosts/window/stop_signals.h"
#include "hosts/window/window_audio.h"
#include "hosts/window/x11_guard.h"
#include "pc/machine.h"

namespace hosts {
namespace {

using Clock = std::chrono::steady_clock;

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
      const bool update = host.takeFrame();
      window.present(host.shownPixels(), host.shownDac(), update);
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
