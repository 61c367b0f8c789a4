#include "hosts/window/window_host.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/realtime/realtime_run.h"
#include "hosts/realtime/stop_signals.h"
#include "hosts/runs/run_file.h"
#include "hosts/window/present_clock.h"
#include "hosts/window/sdl_keys.h"
#include "hosts/window/sdl_window.h"
#include "hosts/window/window_audio.h"
#include "hosts/window/window_frames.h"
#include "hosts/window/x11_guard.h"
#include "pc/machine.h"

namespace hosts {
namespace {

using Clock = std::chrono::steady_clock;

class SteadyClock final : public RealClock {
 public:
  pc::Nanos now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }
  void sleepFor(pc::Nanos duration) override { std::this_thread::sleep_for(std::chrono::nanoseconds(duration)); }
};

// The run file as the run goes on; a file that stops taking it is said once.
class RecordedRun final : public RunWriter {
 public:
  explicit RecordedRun(RunRecorder& recorder) : recorder_(recorder) {}
  void key(const RunKey& key) override {
    if (failed_ || recorder_.key(key.refresh, key.key)) return;
    std::fprintf(stderr, "oldintro: %s; the run goes on unrecorded\n", recorder_.error().c_str());
    failed_ = true;
  }
  void end(int64_t refreshes) override {
    if (failed_ || !recorder_.error().empty() || recorder_.end(refreshes)) return;
    std::fprintf(stderr, "oldintro: %s\n", recorder_.error().c_str());
    failed_ = true;
  }
  void replaced(const Run& run) override {
    if (failed_ || recorder_.replaceKeys(run.keys)) return;
    std::fprintf(stderr, "oldintro: %s; the run goes on unrecorded\n", recorder_.error().c_str());
    failed_ = true;
  }

 private:
  RunRecorder& recorder_;
  bool failed_ = false;
};

void wakeEventLoop() {
  SDL_Event wake{};
  wake.type = SDL_USEREVENT;
  SDL_PushEvent(&wake);
}

// What an end that cannot come back to the loop must close (the event
// thread's own X call found the connection gone).
std::atomic<WindowSound*> openSound{nullptr};
std::atomic<RealtimeRun*> openRun{nullptr};

void onDisplayLost(bool serverAnswers) {
  if (WindowSound* sound = openSound.exchange(nullptr)) sound->close(0);
  if (RealtimeRun* run = openRun.exchange(nullptr)) run->endCutShort();
  if (!serverAnswers) std::fprintf(stderr, "oldintro: the X server went away; the intro ends\n");
}

// The window's life once the display is open: the intro started on its own
// thread, the window opened and closed as the intro changes mode, frames
// presented at the display's rate, the user's keys and closes taken, and the
// end, whichever way it comes.
class WindowLife {
 public:
  WindowLife(const RealtimeOptions& options, Presentation path, RealtimeRun& run, WindowFrames& frames,
             WindowSound& sound)
      : options_(options), path_(path), run_(run), frames_(frames), sound_(sound) {
    // SDL's event wait blocks on these drivers; on the others (dummy,
    // KMSDRM, offscreen) it polls every millisecond, so there the loop
    // sleeps until its next present and takes the events then.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    waitBlocks_ = driver == "x11" || driver == "wayland";
  }

  void start(void (*program)(), void (*afterClose)(), const pc::MachineConfig& config) {
    introFlow_ = std::thread([this, program, afterClose, config] {
      exitCode_ = run_.play(program, config, sound_.opened() ? &sound_ : nullptr,
                            sound_.opened() ? &sound_.player() : nullptr);
      if (closedByUser_.load() && afterClose) pc::run(afterClose);
      pc::flushSound();
      finished_.store(true);
      wakeEventLoop();
    });
    // Named for a profile or a look at /proc: the event thread keeps the program's name.
    pthread_setname_np(introFlow_.native_handle(), "intro-flow");
  }

  // Until the intro ends, the user closes the window or a signal comes.
  void run() {
    while (!finished_.load() && !stopSignalReceived()) {
      followIntroMode();
      takeEvents();
      if (x11::windowGone() && !closedByUser_.load()) closeByUser();
      present();
    }
  }

  // Returns the exit code.
  int end() {
    const bool signalled = stopSignalReceived() != 0;
    if (signalled) {
      // At once: the sound first, then the intro wherever it is.
      sound_.close(0);
      stopIntro();
    }
    introFlow_.join();
    // An intro that ended by itself is heard to its end; a closed window is not.
    sound_.close(closedByUser_.load() ? 0 : 500);
    openSound.store(nullptr);
    openRun.store(nullptr);
    // Cut short by a close or a signal, the run file says where it ended.
    if (closedByUser_.load() || signalled) run_.endCutShort();
    window_.close();
    if (windowFailed_) return 1;
    return closedByUser_.load() ? 0 : exitCode_;
  }

 private:
  void stopIntro() {
    run_.stop();
    pc::requestPowerOff();
  }

  void closeByUser() {
    closedByUser_.store(true);
    stopIntro();
  }

  // The window is there while the intro is in mode 0x13.
  void followIntroMode() {
    if (frames_.windowWanted() && !window_.window && !windowFailed_) {
      std::string error;
      if (window_.create(path_, options_.presentation != Presentation::automatic, options_.fullscreen, options_.size,
                         error)) {
        x11::watch(window_.window);
        SDL_ShowWindow(window_.window);
        SDL_DisplayMode mode{};
        SDL_GetCurrentDisplayMode(0, &mode);
        presents_.start(mode.refresh_rate, Clock::now());
        frames_.markFresh();
      } else {
        std::fprintf(stderr, "oldintro: cannot open a window (%s); render offline with oldintro-capture\n",
                     error.c_str());
        windowFailed_ = true;
        stopIntro();
      }
    } else if (!frames_.windowWanted() && window_.window) {
      window_.close();
    }
  }

  // Waits for the next present, taking the events that come meanwhile.
  void takeEvents() {
    const auto wait = window_.window ? presents_.wait(Clock::now()) : std::chrono::milliseconds(50);
    const int waitMs = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    if (window_.window && x11::watching()) {
      // Events pushed by the other threads meanwhile are taken at the next
      // present at the latest; SDL's housekeeping (the screen saver held
      // off) needs its pump once a second.
      const bool quiet = !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) && !x11::awaitEvents(waitMs);
      if (quiet && ++quietWaits_ < pumpEvery) return;
      quietWaits_ = 0;
      SDL_Event event;
      while (SDL_PollEvent(&event)) take(event);
      return;
    }
    if (!waitBlocks_) SDL_Delay(static_cast<Uint32>(waitMs));
    SDL_Event event;
    if (!(waitBlocks_ ? SDL_WaitEventTimeout(&event, waitMs) : SDL_PollEvent(&event))) return;
    do {
      take(event);
    } while (SDL_PollEvent(&event));
  }

  void take(const SDL_Event& event) {
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) window_.invalidate();
    if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      closeByUser();
      return;
    }
    if (event.type != SDL_KEYDOWN) return;
    const SDL_Keysym& key = event.key.keysym;
    switch (windowKey(key, event.key.repeat != 0)) {
      case WindowKey::fullscreen:
        if (window_.window) window_.toggleFullscreen();
        break;
      case WindowKey::screenshot: frames_.screenshot(run_.seed()); break;
      case WindowKey::pause: run_.pause(!run_.paused()); break;
      case WindowKey::back: run_.seek(std::max<int64_t>(run_.position() - seekStep, 0)); break;
      case WindowKey::forward: run_.seek(run_.position() + seekStep); break;
      case WindowKey::start: run_.seek(0); break;
      case WindowKey::intro:
        if (const auto typed = biosKey(key)) run_.handOver(*typed);
        break;
      case WindowKey::none: break;
    }
  }

  void present() {
    if (!window_.window || x11::windowGone() || !presents_.due(Clock::now())) return;
    const bool update = frames_.take();
    window_.present(frames_.shownPixels(), frames_.shownDac(), update);
    presents_.presented(Clock::now());
  }

  const RealtimeOptions& options_;
  const Presentation path_;
  RealtimeRun& run_;
  WindowFrames& frames_;
  WindowSound& sound_;
  bool waitBlocks_ = false;
  static constexpr int pumpEvery = 60;
  int quietWaits_ = 0;  // waits on the X connection in a row that found nothing
  std::thread introFlow_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> closedByUser_{false};
  int exitCode_ = 0;  // the intro's flow's, read after the join
  Window window_;
  bool windowFailed_ = false;
  PresentClock presents_;
};

// Opening the display: what the renderer is, found out in a child process
// while the rest starts up, the stop signals taken, SDL's video opened.
class DisplayOpening {
 public:
  explicit DisplayOpening(Presentation option)
      : option_(option),
        renderDriver_(std::getenv("SDL_RENDER_DRIVER")),
        framebufferAcceleration_(std::getenv("SDL_FRAMEBUFFER_ACCELERATION")),
        lookFirst_(needsRendererReport(option, renderDriver_, framebufferAcceleration_)) {}

  // False, said on standard error, when there is no display.
  bool open() {
    if (lookFirst_) look_.start(openVideo);
    // Ctrl+C typed into the window is the intro's (code 3); SIGINT from the
    // terminal ends the program. After the look's fork: its child starts
    // from a process of one thread.
    watchStopSignals();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    x11::install();
    std::string noDisplay;
    if (SDL_Init(SDL_INIT_EVENTS) != 0) noDisplay = SDL_GetError();
    if (noDisplay.empty() && !openVideo(noDisplay)) SDL_Quit();
    if (noDisplay.empty()) return true;
    std::fprintf(stderr,
                 "oldintro: cannot open a window (%s); without a display, render offline with oldintro-capture\n",
                 noDisplay.c_str());
    return false;
  }

  // How the window will draw: waits for the look's answer where it is needed.
  Presentation presentation() {
    const RendererReport report = lookFirst_ ? look_.finish(5000) : RendererReport{};
    return choosePresentation(option_, renderDriver_, framebufferAcceleration_, report);
  }

 private:
  Presentation option_;
  const char* renderDriver_;
  const char* framebufferAcceleration_;
  bool lookFirst_;
  RendererLook look_;
};

// The sound opened and the machine's configuration for the run, which the
// intro's flow powers on (again at every seek): the timer ticks and the chip
// run on the intro's clock, as in the capture, and the device plays the
// samples a little behind, the run held to its clock.
pc::MachineConfig prepareMachine(RealtimeRun& run, WindowSound& sound, size_t heapBytes) {
  if (!sound.open()) std::fprintf(stderr, "oldintro: no sound (%s); the intro runs silently\n", SDL_GetError());
  openSound.store(&sound);
  openRun.store(&run);
  x11::onConnectionLost(onDisplayLost);
  pc::MachineConfig config = run.machineConfig();
  config.heapBytes = heapBytes;
  config.ticksOnMainClock = true;
  if (sound.opened()) run.pacer().followSound(&sound.clock(), WindowSound::leadNanos, WindowSound::slackNanos);
  sound.start();
  return config;
}

}  // namespace

int runRealtime(const RealtimeOptions& options, void (*program)(), void (*afterClose)()) {
  size_t heapBytes = 0;
  try {
    heapBytes = pc::conventionalMemoryFromEnvironment(pc::MachineConfig{}.heapBytes);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "oldintro: %s\n", error.what());
    return 2;
  }
  DisplayOpening display(options.presentation);
  if (!display.open()) return 1;

  SteadyClock clock;
  WindowFrames frames;
  RealtimeRun run(clock, frames, seedOrClock(options.seed), options.introArguments);
  std::unique_ptr<RunRecorder> recorder;
  std::unique_ptr<RecordedRun> recorded;
  if (!options.record.empty()) {
    try {
      recorder = std::make_unique<RunRecorder>(options.record, run.seed(), options.introArguments);
    } catch (const OutputError& error) {
      std::fprintf(stderr, "oldintro: %s\n", error.what());
      SDL_Quit();
      return 1;
    }
    recorded = std::make_unique<RecordedRun>(*recorder);
    run.recordTo(recorded.get());
  }

  // Known before the sound and the intro start: neither runs unseen while the
  // look ends.
  const Presentation path = display.presentation();
  takeStopSignals(wakeEventLoop);
  WindowSound sound;
  const pc::MachineConfig config = prepareMachine(run, sound, heapBytes);

  WindowLife life(options, path, run, frames, sound);
  life.start(program, afterClose, config);
  life.run();
  const int code = life.end();
  SDL_Quit();
  releaseStopSignals();
  return code;
}

}  // namespace hosts
