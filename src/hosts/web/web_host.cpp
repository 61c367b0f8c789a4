// The web host: how time passes, and where frames, samples and keys go, in a
// browser page.
//
// The intro's main flow blocks (retrace waits, its loop) and the browser's
// one thread must not. The flow runs on the page's thread under emscripten's
// Asyncify: when the host's pace finds the virtual clock ahead of the real
// one, it sleeps (an async import under Asyncify), which unwinds the wasm stack back to
// the browser and rewinds it when the timer fires. A worker was the other
// way, but it would need the intro's frames and the chip's samples shared
// with the page across threads (SharedArrayBuffer, so cross-origin isolation
// headers that a plain static server does not send) or copied through
// messages, and the key events, the canvas and the audio graph all live on
// the page; with Asyncify the frames, keys and samples stay plain calls.
//
// While the flow sleeps, the browser runs the page's callbacks into the same
// module: requestAnimationFrame presents the latest scan-out, key events are
// handed to the run (typed at the next refresh's line 0, as the window's and
// a capture's are, and kept in the run). The timer ticks and the chip run on
// the intro's clock, as in the capture and the window; each refresh's samples
// go to an AudioWorklet that plays them at the context frame they were made
// for, a short lead ahead, and the run is held to the context's clock.
#include "hosts/web/web_host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/realtime/realtime_run.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "hosts/web/web_audio.h"
#include "hosts/web/web_canvas.h"
#include "hosts/web/web_keys.h"
#include "pc/machine.h"

namespace hosts {
namespace {

// The main flow gives the browser its thread at least this often, even when
// it is behind.
constexpr double yieldEveryMs = 10.0;

// Sleeps `ms` on the browser's timers. A timeout set from a timeout's
// callback, as every sleep after the first would be, is held back to at
// least 4 ms once nested a few deep; set from a message's callback it is not,
// so a refresh a millisecond away is scanned out on time, not 3 ms late.
EM_ASYNC_JS(void, sleepOnTimer, (int ms), {
  if (!Module.oldintroTimer) {
    const channel = new MessageChannel();
    Module.oldintroTimer = { channel, wake: null, ms: 0 };
    channel.port1.onmessage = () => setTimeout(Module.oldintroTimer.wake, Module.oldintroTimer.ms);
  }
  await new Promise(wake => {
    Module.oldintroTimer.wake = wake;
    Module.oldintroTimer.ms = ms;
    Module.oldintroTimer.channel.port2.postMessage(0);
  });
});

// FNV-1a over a refresh's raw state, for the page's test hook.
uint32_t rawHash(const pc::Snapshot& s) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < pc::screenBytes; ++i) h = (h ^ s.pixels[i]) * 16777619u;
  for (size_t i = 0; i < pc::dacBytes; ++i) h = (h ^ s.dac[i]) * 16777619u;
  return h;
}

// The browser's clock. A sleep hands the page's thread back to the browser
// (its frames, keys and the audio top-up run meanwhile).
class PageClock final : public RealClock {
 public:
  PageClock() : lastYield_(emscripten_get_now()) {}
  pc::Nanos now() override { return static_cast<pc::Nanos>(emscripten_get_now() * 1e6); }
  // The timers count whole milliseconds: rounded up, never early.
  void sleepFor(pc::Nanos duration) override { sleep(static_cast<int>((duration + 999'999) / 1'000'000)); }
  void wentOn() override {
    if (emscripten_get_now() - lastYield_ >= yieldEveryMs) sleep(0);
  }

 private:
  void sleep(int ms) {
    sleepOnTimer(ms);
    lastYield_ = emscripten_get_now();
  }
  double lastYield_;
};

// The canvas: each scan-out drawn at the next animation frame.
class PageFrames final : public RealtimeFrames {
 public:
  PageFrames() {
    testHook_ = EM_ASM_INT({ return Module.oldintroTest ? 1 : 0; });
  }

  void frame(const pc::Snapshot& snapshot) override {
    screen_.setFrame(snapshot.pixels, snapshot.dac);
    latest_ = snapshot.refresh;
    if (testHook_) {
      // With the run's first sample at this line 0, which the sound's test finds the capture's WAV by.
      EM_ASM({ Module.oldintroTest.scanOut($0, $1 >>> 0, HEAPU8, $2, $3, $4); }, static_cast<double>(snapshot.refresh),
             rawHash(snapshot), snapshot.pixels, snapshot.dac, static_cast<double>(pc::samplesBefore(snapshot.time)));
    }
  }

  void modeChanged(uint8_t mode) override {
    if (mode != 0x13) screen_.setBlank();
  }

  bool testing() const { return testHook_; }
  // The frame on the canvas, raw, to the page, which has it encoded (a module of its own).
  void screenshot() const {
    EM_ASM({ Module.oldintroScreenshotTaken(HEAPU8.slice($0, $0 + $1), HEAPU8.slice($2, $2 + $3), $4, $5); },
           screen_.pixels(), pc::screenBytes, screen_.dac(), pc::dacBytes, screen_.blank() ? 1 : 0,
           static_cast<double>(latest_));
  }

  void present() {
    screen_.present();
    if (testHook_) EM_ASM({ Module.oldintroTest.presented($0, performance.now()); }, static_cast<double>(latest_));
  }

 private:
  bool testHook_ = false;
  int64_t latest_ = -1;
  WebCanvas screen_;
};

// The run on the page, while it plays.
struct PageRun {
  PageFrames& frames;
  RealtimeRun& run;
};
PageRun* activeRun = nullptr;

constexpr const char* pictureTarget = "#screen";

// A key from the page for the run, typed at its next line 0 (and, for the
// browser tests, what it typed).
void typeFromPage(BiosKey key) {
  activeRun->run.handOver(key);
  if (activeRun->frames.testing()) EM_ASM({ Module.oldintroTest.typed($0, $1); }, key.character, key.scan);
}

EM_BOOL onKeyDown(int, const EmscriptenKeyboardEvent* event, void*) {
  const int usage = usageOf(event->code);
  if (usage == 0) return false;
  // F11 and Alt+Enter are the page's fullscreen keys: it takes them before they get here.
  if (usage == 68 || (event->altKey && (usage == 40 || usage == 88))) return false;
  // Tab moves the focus on to the page's controls: the picture never holds it.
  if (usage == 43) return false;
  // The event tells the lock keys' state only through what the key gives.
  const bool letter = usage >= 4 && usage <= 29;
  const bool upper = event->key[0] >= 'A' && event->key[0] <= 'Z' && event->key[1] == 0;
  const bool numpadDigit = usage >= 89 && usage <= 99;
  const KeyState state{static_cast<bool>(event->shiftKey), static_cast<bool>(event->ctrlKey),
                       static_cast<bool>(event->altKey), letter && upper != static_cast<bool>(event->shiftKey),
                       numpadDigit && ((event->key[0] >= '0' && event->key[0] <= '9') || event->key[0] == '.')};
  const auto key = biosKey(usage, state);
  if (!key || !activeRun) return false;
  typeFromPage(*key);
  // The browser keeps its own keys: reload, developer tools, the meta key's.
  return !(usage == 62 || usage == 69 || event->metaKey);
}

EM_BOOL onFrame(double, void*) {
  if (activeRun) activeRun->frames.present();
  return activeRun != nullptr;
}

// A host that does not hold the clock back: the still is rendered at once.
class StillHost final : public pc::Host {
 public:
  explicit StillHost(int64_t refresh) : refresh_(refresh) {}
  void scanOut(const pc::Snapshot& snapshot) override {
    if (snapshot.refresh < refresh_) return;
    screen.setFrame(snapshot.pixels, snapshot.dac);
    pc::requestPowerOff();
  }
  WebCanvas screen;

 private:
  int64_t refresh_;
};

StillHost* stillHost = nullptr;

}  // namespace

RealtimeRun* pageRun() { return activeRun ? &activeRun->run : nullptr; }

// The page's on-screen keys: a tap is the key's press and release.
extern "C" EMSCRIPTEN_KEEPALIVE void oldintroTap(int usage) {
  if (!activeRun) return;
  if (const auto key = biosKey(usage, KeyState{})) typeFromPage(*key);
}

// The page's screenshot control: the refresh on the canvas as the capture's PNG of it.
extern "C" EMSCRIPTEN_KEEPALIVE void oldintroScreenshot() {
  if (activeRun) activeRun->frames.screenshot();
}

// The page's layout changed the canvas's size: the still is drawn again to fit.
extern "C" EMSCRIPTEN_KEEPALIVE void oldintroRedraw() {
  if (stillHost) stillHost->screen.present();
}

int runWeb(int argc, char** argv, void (*program)()) {
  const bool withAudio = EM_ASM_INT({ return Module.oldintroAudio ? 1 : 0; });
  // The page's seed comes as two 32-bit halves: a JavaScript number holds no 64-bit value exactly.
  std::optional<uint64_t> given;
  if (EM_ASM_INT({ return Module.oldintroSeed === undefined ? 0 : 1; })) {
    const auto half = [](int high) {
      return static_cast<uint64_t>(EM_ASM_DOUBLE({ return Module.oldintroSeed[$0]; }, high));
    };
    given = half(1) << 32 | half(0);
  }
  PageClock clock;
  PageFrames frames;
  RealtimeRun run(clock, frames, seedOrClock(given), std::vector<std::string>(argv + 1, argv + argc));
  // The tests hold the run through the module, as the page does.
  if (frames.testing()) EM_ASM({ Module.oldintroTest.module = Module; });
  // The page shows the seed and puts it in its address.
  EM_ASM({ if (Module.oldintroSeeded) Module.oldintroSeeded($0, $1); }, static_cast<double>(run.seed() & 0xFFFFFFFFu),
         static_cast<double>(run.seed() >> 32));
  pc::MachineConfig config = run.machineConfig();
  config.ticksOnMainClock = true;
  WebAudioGraph graph;
  PageSound sound(graph);
  // Without an audio graph nothing sounds, and the run keeps to the real clock alone.
  if (withAudio) run.pacer().followSound(&sound, PageSound::leadNanos, PageSound::slackNanos);
  // ?chip=nuked: the reference core, as the window's --chip nuked.
  pc::selectChip(EM_ASM_INT({ return Module.oldintroChip === 'nuked' ? 1 : 0; }) ? pc::ChipCore::nuked
                                                                                 : pc::ChipCore::own);

  PageRun page{frames, run};
  activeRun = &page;
  // Only while the picture has the focus: the page's controls keep their keys.
  emscripten_set_keydown_callback(pictureTarget, nullptr, false, onKeyDown);
  emscripten_request_animation_frame_loop(onFrame, nullptr);
  const int code = run.play(program, config, withAudio ? &sound : nullptr, withAudio ? &sound : nullptr);
  // The last samples, up to where the intro ended.
  pc::flushSound();
  frames.present();  // the black of text mode
  emscripten_set_keydown_callback(pictureTarget, nullptr, false, nullptr);
  // Before the module lets go of the run: the page's address keeps the run as it ended, keys and all.
  EM_ASM({ Module.oldintroEnded($0); }, code);
  activeRun = nullptr;
  return code;
}

void showStill(void (*program)(), long long refresh) {
  static StillHost host(refresh);
  pc::MachineConfig config;
  pc::powerOn(host, config);
  pc::run(program);
  stillHost = &host;
  host.screen.present();
}

}  // namespace hosts
