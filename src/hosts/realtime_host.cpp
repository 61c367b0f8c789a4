#include "hosts/realtime_host.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosts/frame_pixels.h"
#include "hosts/monitor.h"
#include "hosts/window_icon.h"
#include "hosts/bios_keys.h"
#include "pc/machine.h"

namespace hosts {
namespace {

using Clock = std::chrono::steady_clock;

// Behind by more than this, the virtual clock gives up catching up and jumps.
constexpr pc::Nanos maxLag = 100'000'000;
// Ahead by less than this, the main flow goes on without sleeping.
constexpr pc::Nanos sleepThreshold = 1'000'000;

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

// SDL's scancodes are the keyboard's USB usages, which the key table reads.
static_assert(SDL_SCANCODE_A == usage::a && SDL_SCANCODE_KP_0 == usage::kp0 && SDL_SCANCODE_CANCEL == usage::cancel &&
              SDL_SCANCODE_NONUSBACKSLASH == usage::nonUsBackslash && SDL_SCANCODE_LALT == usage::leftAlt);

std::optional<BiosKey> biosKey(const SDL_Keysym& key) {
  return hosts::biosKey(key.scancode, KeyState{.shift = (key.mod & KMOD_SHIFT) != 0,
                                               .ctrl = (key.mod & KMOD_CTRL) != 0,
                                               .alt = (key.mod & KMOD_ALT) != 0,
                                               .capsLock = (key.mod & KMOD_CAPS) != 0,
                                               .numLock = (key.mod & KMOD_NUM) != 0});
}

// The snapshot's 0xFFRRGGBB pixels read the same as ARGB8888 and as RGB888.
// Of the two, the window's own: a software renderer then stretches the
// texture onto the window without converting every pixel on the way.
Uint32 textureFormat(SDL_Window* window) {
  const Uint32 own = SDL_GetWindowPixelFormat(window);
  return own == SDL_PIXELFORMAT_RGB888 ? own : Uint32{SDL_PIXELFORMAT_ARGB8888};
}

bool isSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
}

void setWindowIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(windowIcon), windowIconSize, windowIconSize,
                                                         32, windowIconSize * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!icon) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;  // none: the picture goes straight onto the window's surface
  SDL_Texture* texture = nullptr;

  // Created hidden and shown by the caller once it is ready: an OpenGL
  // renderer makes SDL replace the window it was given, which would flash up
  // and vanish first. `forced`: the user chose the path, and a renderer stays
  // even if SDL's turns out to be its software one.
  bool create(Presentation path, bool forced, bool fullscreen, std::string& error) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                         (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window = SDL_CreateWindow("oldintro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720, flags);
    if (!window) {
      error = SDL_GetError();
      return false;
    }
    setWindowIcon(window);
    // The surface path draws 0xFFRRGGBB rows straight into the window's pixels.
    const Uint32 own = SDL_GetWindowPixelFormat(window);
    const bool surfaceFits = own == SDL_PIXELFORMAT_RGB888 || own == SDL_PIXELFORMAT_ARGB8888;
    if (path == Presentation::surface && surfaceFits) {
      // Unless the user's SDL_FRAMEBUFFER_ACCELERATION says otherwise, the
      // surface is the display's own memory, not a texture drawn by OpenGL.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      if (SDL_GetWindowSurface(window)) return true;
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    // Without a graphics card's help, SDL's software renderer clears the whole
    // window and stretches the picture a pixel at a time at every present;
    // drawing it onto the window's surface by whole rows costs a third.
    if (renderer && !forced && isSoftware(renderer) && surfaceFits) {
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      if (SDL_GetWindowSurface(window)) return true;
      renderer = SDL_CreateRenderer(window, -1, 0);
    }
    if (renderer) {
      texture = SDL_CreateTexture(renderer, textureFormat(window), SDL_TEXTUREACCESS_STREAMING, frameWidth,
                                  frameHeight);
      if (texture) SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    }
    if (!texture) {
      error = SDL_GetError();
      close();
      return false;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    return true;
  }

  void close() {
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    prescaled_ = nullptr;
    scaler_.reset();
    laidOut_ = MonitorLayout{};
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
  }

  // The picture inside its border, in the largest 4:3 area the window holds,
  // scaled sharp bilinear: the picture repeated by whole factors, then the
  // rest of the way linearly.
  void present(const uint32_t* argb, uint32_t border, bool update) {
    if (!renderer) {
      presentOnSurface(argb, border, update);
      return;
    }
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer, &width, &height);
    if (width != laidOut_.width || height != laidOut_.height) layOut(width, height);
    if (update) SDL_UpdateTexture(texture, nullptr, argb, frameWidth * 4);
    SDL_Texture* picture = texture;
    if (prescaled_ && SDL_SetRenderTarget(renderer, prescaled_) == 0) {
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_SetRenderTarget(renderer, nullptr);
      picture = prescaled_;
    }
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const Rect& a = laidOut_.area;
    const Rect& p = laidOut_.picture;
    const SDL_Rect area{a.x, a.y, a.w, a.h};
    const SDL_Rect inside{p.x, p.y, p.w, p.h};
    SDL_SetRenderDrawColor(renderer, (border >> 16) & 0xFF, (border >> 8) & 0xFF, border & 0xFF, 255);
    SDL_RenderFillRect(renderer, &area);
    SDL_RenderCopy(renderer, picture, nullptr, &inside);
    SDL_RenderPresent(renderer);
  }

  void toggleFullscreen() {
    const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

 private:
  MonitorLayout laidOut_;
  SDL_Texture* prescaled_ = nullptr;  // the picture at whole factors, drawn from linearly
  std::unique_ptr<MonitorScaler> scaler_;

  void layOut(int width, int height) {
    const MonitorLayout next = fitMonitor(width, height);
    if (renderer && (!prescaled_ || next.prescaleX != laidOut_.prescaleX || next.prescaleY != laidOut_.prescaleY)) {
      if (prescaled_) SDL_DestroyTexture(prescaled_);
      prescaled_ = nullptr;
      // Without render targets the picture is stretched linearly from 320 x 200.
      if (SDL_RenderTargetSupported(renderer)) {
        prescaled_ = SDL_CreateTexture(renderer, textureFormat(window), SDL_TEXTUREACCESS_TARGET,
                                       frameWidth * next.prescaleX, frameHeight * next.prescaleY);
      }
      SDL_SetTextureScaleMode(prescaled_ ? prescaled_ : texture,
                              next.wholeFactor() ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    } else if (prescaled_) {
      SDL_SetTextureScaleMode(prescaled_, next.wholeFactor() ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    }
    laidOut_ = next;
  }

  void presentOnSurface(const uint32_t* argb, uint32_t border, bool update) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);  // a new one after every resize
    if (!surface || SDL_LockSurface(surface) != 0) return;
    const bool resized = !scaler_ || surface->w != laidOut_.width || surface->h != laidOut_.height;
    if (resized) {
      laidOut_ = fitMonitor(surface->w, surface->h);
      scaler_ = std::make_unique<MonitorScaler>(laidOut_);
    }
    // The window's surface holds what was drawn until it is resized.
    if (update || resized) {
      scaler_->draw(argb, border, static_cast<uint32_t*>(surface->pixels), static_cast<size_t>(surface->pitch) / 4);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
  }
};

// A window that another client destroys (xdotool windowclose, a window
// manager's kill) makes every later request on it fail, and Xlib's default
// answer to such an error is to end the process with code 1. For the user it
// is a closed window: the errors on it are noted and the intro ends cleanly.
namespace x11 {

std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> destroyed{false};
XErrorHandler previousHandler = nullptr;
// GLX's request code and first error code on the window's display: a swap on
// a window that is gone fails as GLX's own "bad drawable", on GLX's drawable.
std::atomic<int> glxRequest{-1};
std::atomic<int> glxErrors{-1};

bool windowIsGone(const XErrorEvent* error) {
  const unsigned long window = watchedWindow.load();
  if (window == 0) return false;
  const bool badWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (badWindow && error->resourceid == window) return true;
  if (error->request_code != glxRequest.load()) return false;
  // GLXBadDrawable, GLXBadCurrentWindow, GLXBadCurrentDrawable, GLXBadWindow
  const int glx = error->error_code - glxErrors.load();
  return badWindow || glx == 2 || glx == 5 || glx == 11 || glx == 12;
}

int onError(Display* display, XErrorEvent* error) {
  if (destroyed.load() || windowIsGone(error)) {
    destroyed.store(true);
    return 0;
  }
  return previousHandler ? previousHandler(display, error) : 0;
}

void* xlib = nullptr;

// Installed before SDL opens the display, so that SDL's own handler passes
// errors on to this one, up to the display's close. SDL links Xlib itself;
// the setter is looked up there, and the program needs no link of its own.
void install() {
  xlib = SDL_LoadObject("libX11.so.6");
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  auto setHandler = xlib ? reinterpret_cast<SetHandler>(SDL_LoadFunction(xlib, "XSetErrorHandler")) : nullptr;
  if (setHandler) previousHandler = setHandler(onError);
}

// Before the window is shown: a close that lands as soon as it maps must find
// the watch in place.
void watch(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
  auto query = xlib ? reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib, "XQueryExtension")) : nullptr;
  int request = 0, event = 0, errors = 0;
  if (query && query(info.info.x11.display, "GLX", &request, &event, &errors)) {
    glxRequest.store(request);
    glxErrors.store(errors);
  }
  watchedWindow.store(info.info.x11.window);
}

}  // namespace x11

// Left to itself, SDL falls back to its invisible "offscreen" driver when no
// display answers, and the intro would run unseen. Unless the user chose a
// driver, only those that show something are tried; `cause` says why none did.
bool openVideo(std::string& cause) {
  if (const char* chosen = std::getenv("SDL_VIDEODRIVER"); chosen && *chosen) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    cause = SDL_GetError();
    return false;
  }
  const std::string x = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  const std::pair<const char*, bool> drivers[] = {
      {"x11", !x.empty()}, {"wayland", !wayland.empty()}, {"KMSDRM", ::access("/dev/dri", F_OK) == 0}};
  for (const auto& [driver, present] : drivers) {
    if (!present) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  }
  if (!x.empty()) {
    cause = "no X server answers at DISPLAY=" + x;
  } else if (!wayland.empty()) {
    cause = "no Wayland compositor answers at WAYLAND_DISPLAY=" + wayland;
  } else {
    cause = "no display: DISPLAY is not set";
  }
  return false;
}

void audioCallback(void*, Uint8* stream, int bytes) {
  pc::runAudio(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / sizeof(int16_t));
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
  // Ctrl-C belongs to the intro (as code 3); SIGINT from outside changes nothing.
  std::signal(SIGINT, SIG_IGN);
  const char* renderDriver = std::getenv("SDL_RENDER_DRIVER");
  const char* framebufferAcceleration = std::getenv("SDL_FRAMEBUFFER_ACCELERATION");
  RendererLook look;  // while the intro starts up
  if (needsRendererReport(options.presentation, renderDriver, framebufferAcceleration)) look.start(openVideo);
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

  // Sound: the callback runs the timer ticks at their sample. Without an
  // audio device the ticks run on the main flow's clock and nothing sounds.
  SDL_AudioDeviceID audio = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(pc::chipRate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // about 10 ms a buffer
    want.callback = audioCallback;
    SDL_AudioSpec have{};
    audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (audio == 0) std::fprintf(stderr, "oldintro: no sound (%s); the intro runs silently\n", SDL_GetError());
  config.ticksOnMainClock = audio == 0;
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
  int refreshRate = 60;
  auto lastPresent = Clock::now();
  // SDL's event wait blocks on these drivers; on the others (dummy, KMSDRM,
  // offscreen) it polls every millisecond, so there the loop sleeps until its
  // next present and takes the events then.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const bool waitBlocks = driver == "x11" || driver == "wayland";
  while (!finished.load()) {
    if (host.windowWanted_.load() && !window.window && !windowFailed) {
      if (window.create(path, options.presentation != Presentation::automatic, options.fullscreen, windowError)) {
        x11::watch(window.window);
        SDL_ShowWindow(window.window);
        SDL_DisplayMode mode;
        if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) refreshRate = mode.refresh_rate;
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

    // The wait is in whole milliseconds; the last fraction of one is not
    // waited out (polling it would keep a core busy): the present comes early.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / refreshRate);
    const auto due = lastPresent + period - std::chrono::milliseconds(1);
    const auto wait = window.window ? std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now())
                                    : std::chrono::milliseconds(50);
    SDL_Event event;
    const int waitMs = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    if (!waitBlocks) SDL_Delay(static_cast<Uint32>(waitMs));
    if (waitBlocks ? SDL_WaitEventTimeout(&event, waitMs) : SDL_PollEvent(&event)) {
      do {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
          closedByUser.store(true);
          host.stopping_.store(true);
          pc::requestPowerOff();
        } else if (event.type == SDL_KEYDOWN) {
          const SDL_Keysym& key = event.key.keysym;
          if (key.scancode == SDL_SCANCODE_F11 ||
              ((key.mod & KMOD_ALT) && (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER))) {
            if (window.window && !event.key.repeat) window.toggleFullscreen();
            continue;
          }
          if (const auto typed = biosKey(key)) pc::typeKey(typed->character, typed->scan);
        }
      } while (SDL_PollEvent(&event));
    }
    if (x11::destroyed.load() && !closedByUser.load()) {
      closedByUser.store(true);
      host.stopping_.store(true);
      pc::requestPowerOff();
    }
    if (window.window && !x11::destroyed.load() && Clock::now() >= due) {
      const bool update = host.takeFrame(argb.data(), border);
      window.present(argb.data(), border, update);
      lastPresent = Clock::now();
    }
  }
  mainFlow.join();
  if (audio != 0) SDL_CloseAudioDevice(audio);
  window.close();
  SDL_Quit();
  if (windowFailed) return 1;
  return closedByUser.load() ? 0 : exitCode;
}

}  // namespace hosts
