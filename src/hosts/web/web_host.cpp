// The web host: how time passes, and where frames, samples and keys go, in a
// browser page.
//
// The intro's main flow blocks (retrace waits, its loop) and the browser's
// one thread must not. The flow runs on the page's thread under emscripten's
// Asyncify: when the host's pace finds the virtual clock ahead of the real
// one, it sleeps with emscripten_sleep, which unwinds the wasm stack back to
// the browser and rewinds it when the timer fires. A worker was the other
// way, but it would need the intro's frames and the chip's samples shared
// with the page across threads (SharedArrayBuffer, so cross-origin isolation
// headers that a plain static server does not send) or copied through
// messages, and the key events, the canvas and the audio graph all live on
// the page; with Asyncify the frames, keys and samples stay plain calls.
//
// While the flow sleeps, the browser runs the page's callbacks into the same
// module: requestAnimationFrame presents the latest scan-out, key events type
// into the BIOS buffer, and the audio is topped up: pc::runAudio renders the
// chip with the timer ticks at their exact samples, ahead of the audio
// context's clock by a short lead, into an AudioWorklet that plays each
// block at the context frame it was made for.
#include "hosts/web/web_host.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "pc/machine.h"

namespace hosts {
namespace {

// Behind by more than this, the virtual clock gives up catching up and jumps.
constexpr pc::Nanos maxLag = 100'000'000;
// Ahead by less than this, the main flow goes on without sleeping.
constexpr pc::Nanos sleepThreshold = 1'000'000;
// The main flow gives the browser its thread at least this often, even when
// it is behind.
constexpr double yieldEveryMs = 10.0;

pc::Nanos realNanos() { return static_cast<pc::Nanos>(emscripten_get_now() * 1e6); }

// 320 x 200 in the byte order of a canvas's ImageData: R, G, B, A.
void snapshotToRgba(const uint8_t* pixels, const uint8_t* dac, uint32_t* out, uint32_t& border) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = 0xFF000000u | (uint32_t{widen(dac[3 * i + 2])} << 16) | (uint32_t{widen(dac[3 * i + 1])} << 8) |
                 widen(dac[3 * i]);
  }
  for (int i = 0; i < frameWidth * frameHeight; ++i) out[i] = colours[pixels[i]];
  border = colours[0];  // the overscan border shows DAC entry 0
}

// The canvas at its device-pixel size, drawn through the monitor layout.
class Screen {
 public:
  void setFrame(const uint8_t* pixels, const uint8_t* dac) {
    std::memcpy(pixels_, pixels, pc::screenBytes);
    std::memcpy(dac_, dac, pc::dacBytes);
    fresh_ = true;
    blank_ = false;
  }
  void setBlank() {
    blank_ = true;
    fresh_ = true;
  }

  // Draws when there is a new frame or the canvas changed size.
  void present() {
    double cssWidth = 0, cssHeight = 0;
    if (emscripten_get_element_css_size("#screen", &cssWidth, &cssHeight) != EMSCRIPTEN_RESULT_SUCCESS) return;
    const double ratio = emscripten_get_device_pixel_ratio();
    const int width = std::max(1, static_cast<int>(cssWidth * ratio + 0.5));
    const int height = std::max(1, static_cast<int>(cssHeight * ratio + 0.5));
    if (width != width_ || height != height_) {
      emscripten_set_canvas_element_size("#screen", width, height);
      width_ = width;
      height_ = height;
      layout_ = fitMonitor(width, height);
      scaler_ = std::make_unique<MonitorScaler>(layout_);
      out_.assign(static_cast<size_t>(width) * height, 0xFF000000u);
      fresh_ = true;
    }
    if (!fresh_) return;
    fresh_ = false;
    if (blank_) {
      std::fill(out_.begin(), out_.end(), 0xFF000000u);
    } else {
      uint32_t border = 0;
      snapshotToRgba(pixels_, dac_, rgba_, border);
      scaler_->draw(rgba_, border, out_.data(), static_cast<size_t>(width_));
    }
    EM_ASM(
        {
          const canvas = document.getElementById('screen');
          const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, $0, $1 * $2 * 4), $1, $2);
          canvas.getContext('2d').putImageData(image, 0, 0);
        },
        out_.data(), width_, height_);
  }

 private:
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  uint32_t rgba_[frameWidth * frameHeight] = {};
  bool fresh_ = false;
  bool blank_ = true;
  int width_ = -1;
  int height_ = -1;
  MonitorLayout layout_{};
  std::unique_ptr<MonitorScaler> scaler_;
  std::vector<uint32_t> out_;
};

// Chip samples into the page's audio graph, a lead ahead of its clock.
void topUpAudio() {
  const int wanted = EM_ASM_INT({ return Module.oldintroAudio ? Module.oldintroAudio.wanted() : 0; });
  static int16_t samples[4096];
  for (int left = wanted; left > 0;) {
    const int n = std::min(left, 4096);
    pc::runAudio(samples, static_cast<size_t>(n));
    EM_ASM({ Module.oldintroAudio.send(HEAP16.subarray($0 >> 1, ($0 >> 1) + $1)); }, samples, n);
    left -= n;
  }
}

// FNV-1a over a refresh's raw state, for the page's test hook.
uint32_t rawHash(const pc::Snapshot& s) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < pc::screenBytes; ++i) h = (h ^ s.pixels[i]) * 16777619u;
  for (size_t i = 0; i < pc::dacBytes; ++i) h = (h ^ s.dac[i]) * 16777619u;
  return h;
}

class WebHost final : public pc::Host {
 public:
  explicit WebHost(bool withAudio) : withAudio_(withAudio), start_(realNanos()), lastYield_(emscripten_get_now()) {
    testHook_ = EM_ASM_INT({ return Module.oldintroTest ? 1 : 0; });
  }

  pc::Nanos pace(pc::Nanos target) override {
    // Nearly every call is a port access a microsecond on: up to what the
    // last reading of the real clock allows, no need to read it again.
    if (target < unreadUntil_) return target;
    for (;;) {
      const pc::Nanos real = realNanos() - start_ - offset_;
      unreadUntil_ = std::min(real, target) + sleepThreshold;
      if (real - target > maxLag) {
        offset_ += real - target;  // fell behind (a throttled tab): the virtual clock jumps to now
        unreadUntil_ = target + sleepThreshold;
        yieldIfDue();
        return target;
      }
      const pc::Nanos ahead = target - real;
      if (ahead < sleepThreshold) {
        yieldIfDue();
        return target;
      }
      sleep(static_cast<unsigned>(std::min<pc::Nanos>(ahead, 20'000'000) / 1'000'000));
    }
  }

  void scanOut(const pc::Snapshot& snapshot) override {
    screen_.setFrame(snapshot.pixels, snapshot.dac);
    latest_ = snapshot.refresh;
    if (testHook_) {
      EM_ASM({ Module.oldintroTest.scanOut($0, $1 >>> 0, HEAPU8, $2, $3); }, static_cast<double>(snapshot.refresh),
             rawHash(snapshot), snapshot.pixels, snapshot.dac);
    }
  }

  void videoModeChanged(uint8_t mode) override {
    if (mode != 0x13) screen_.setBlank();
  }

  void present() {
    screen_.present();
    if (testHook_) EM_ASM({ Module.oldintroTest.presented($0, performance.now()); }, static_cast<double>(latest_));
    if (withAudio_) topUpAudio();
  }

 private:
  void sleep(unsigned ms) {
    emscripten_sleep(ms);
    lastYield_ = emscripten_get_now();
    if (withAudio_) topUpAudio();
  }
  void yieldIfDue() {
    if (emscripten_get_now() - lastYield_ >= yieldEveryMs) sleep(0);
  }

  bool withAudio_;
  pc::Nanos start_;
  pc::Nanos offset_ = 0;
  pc::Nanos unreadUntil_ = 0;
  double lastYield_;
  bool testHook_ = false;
  int64_t latest_ = -1;
  Screen screen_;
};

WebHost* activeHost = nullptr;

// KeyboardEvent.code to the key's USB HID keyboard usage.
int usageOf(const char* code) {
  const std::string c = code;
  if (c.size() == 4 && c.compare(0, 3, "Key") == 0 && c[3] >= 'A' && c[3] <= 'Z') return 4 + (c[3] - 'A');
  if (c.size() == 6 && c.compare(0, 5, "Digit") == 0 && c[5] >= '0' && c[5] <= '9') {
    return c[5] == '0' ? 39 : 30 + (c[5] - '1');
  }
  if (c.size() >= 2 && c[0] == 'F' && c.find_first_not_of("0123456789", 1) == std::string::npos) {
    const int n = std::stoi(c.substr(1));
    if (n >= 1 && n <= 12) return 58 + n - 1;
  }
  if (c.size() == 7 && c.compare(0, 6, "Numpad") == 0 && c[6] >= '0' && c[6] <= '9') {
    return c[6] == '0' ? 98 : 89 + (c[6] - '1');
  }
  struct Named {
    const char* code;
    int usage;
  };
  static constexpr Named named[] = {
      {"Enter", 40},        {"Escape", 41},        {"Backspace", 42},      {"Tab", 43},
      {"Space", 44},        {"Minus", 45},         {"Equal", 46},          {"BracketLeft", 47},
      {"BracketRight", 48}, {"Backslash", 49},     {"Semicolon", 51},      {"Quote", 52},
      {"Backquote", 53},    {"Comma", 54},         {"Period", 55},         {"Slash", 56},
      {"CapsLock", 57},     {"PrintScreen", 70},   {"ScrollLock", 71},     {"Pause", 72},
      {"Insert", 73},       {"Home", 74},          {"PageUp", 75},         {"Delete", 76},
      {"End", 77},          {"PageDown", 78},      {"ArrowRight", 79},     {"ArrowLeft", 80},
      {"ArrowDown", 81},    {"ArrowUp", 82},       {"NumLock", 83},        {"NumpadDivide", 84},
      {"NumpadMultiply", 85}, {"NumpadSubtract", 86}, {"NumpadAdd", 87},   {"NumpadEnter", 88},
      {"NumpadDecimal", 99}, {"IntlBackslash", 100}, {"Cancel", 155},
  };
  for (const Named& n : named) {
    if (c == n.code) return n.usage;
  }
  return 0;
}

void toggleFullscreen() {
  EmscriptenFullscreenChangeEvent state;
  if (emscripten_get_fullscreen_status(&state) == EMSCRIPTEN_RESULT_SUCCESS && state.isFullscreen) {
    emscripten_exit_fullscreen();
  } else {
    emscripten_request_fullscreen("#stage", true);
  }
}

EM_BOOL onKeyDown(int, const EmscriptenKeyboardEvent* event, void*) {
  const int usage = usageOf(event->code);
  if (usage == 0) return false;
  if (usage == 68 || (event->altKey && (usage == 40 || usage == 88))) {  // F11, Alt+Enter
    if (!event->repeat) toggleFullscreen();
    return true;
  }
  // The event tells the lock keys' state only through what the key gives.
  const bool letter = usage >= 4 && usage <= 29;
  const bool upper = event->key[0] >= 'A' && event->key[0] <= 'Z' && event->key[1] == 0;
  const bool numpadDigit = usage >= 89 && usage <= 99;
  const KeyState state{static_cast<bool>(event->shiftKey), static_cast<bool>(event->ctrlKey),
                       static_cast<bool>(event->altKey), letter && upper != static_cast<bool>(event->shiftKey),
                       numpadDigit && ((event->key[0] >= '0' && event->key[0] <= '9') || event->key[0] == '.')};
  const auto key = biosKey(usage, state);
  if (!key) return false;
  pc::typeKey(key->character, key->scan);
  // The browser keeps its own keys: reload, developer tools, the meta key's.
  return !(usage == 62 || usage == 69 || event->metaKey);
}

EM_BOOL onFrame(double, void*) {
  if (activeHost) activeHost->present();
  return activeHost != nullptr;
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
  Screen screen;

 private:
  int64_t refresh_;
};

StillHost* stillHost = nullptr;

EM_BOOL onStillResize(int, const EmscriptenUiEvent*, void*) {
  // The page takes the canvas over when a run starts.
  if (stillHost && EM_ASM_INT({ return Module.oldintroStill >= 0 ? 1 : 0; })) stillHost->screen.present();
  return false;
}

}  // namespace

int runWeb(int argc, char** argv, void (*program)()) {
  const bool withAudio = EM_ASM_INT({ return Module.oldintroAudio ? 1 : 0; });
  WebHost host(withAudio);
  pc::MachineConfig config;
  config.arguments.assign(argv + 1, argv + argc);
  const double seed = EM_ASM_DOUBLE({ return Module.oldintroSeed === undefined ? -1 : Module.oldintroSeed; });
  config.seed = seed >= 0 ? static_cast<uint64_t>(seed) : static_cast<uint64_t>(emscripten_get_now() * 1000.0);
  // Without an audio graph the ticks run on the main flow's clock and nothing sounds.
  config.ticksOnMainClock = !withAudio;
  // ?chip=nuked: the reference core, as the window's --chip nuked.
  pc::selectChip(EM_ASM_INT({ return Module.oldintroChip === 'nuked' ? 1 : 0; }) ? pc::ChipCore::nuked
                                                                                 : pc::ChipCore::own);
  pc::powerOn(host, config);

  activeHost = &host;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, false, onKeyDown);
  emscripten_request_animation_frame_loop(onFrame, nullptr);
  const int code = pc::run(program);
  host.present();  // the black of text mode
  activeHost = nullptr;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, false, nullptr);
  EM_ASM({ Module.oldintroEnded($0); }, code);
  return code;
}

void showStill(void (*program)(), long long refresh) {
  static StillHost host(refresh);
  pc::MachineConfig config;
  pc::powerOn(host, config);
  pc::run(program);
  stillHost = &host;
  host.screen.present();
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, onStillResize);
}

}  // namespace hosts
