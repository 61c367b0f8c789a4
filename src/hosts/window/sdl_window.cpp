#include "hosts/window/sdl_window.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/window_icon.h"
#include "hosts/window/picture_changes.h"

namespace hosts {
namespace {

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

}  // namespace

bool Window::create(Presentation path, bool forced, bool fullscreen, const WindowSize& size, std::string& error) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest neighbour
  const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                       (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  // (Fullscreen, this is the size that F11 comes back to.)
  SDL_Rect desktop{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) SDL_GetDisplayBounds(0, &desktop);
  const Rect place = placeWindow(size, {desktop.x, desktop.y, desktop.w, desktop.h});
  window = SDL_CreateWindow("oldintro", place.x, place.y, place.w, place.h, flags);
  if (!window) {
    error = SDL_GetError();
    return false;
  }
  setWindowIcon(window);
  SDL_AddEventWatch(&Window::onEvent, this);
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

// SDL frees the window's surface at a change of size and makes a new one at
// the next SDL_GetWindowSurface, often at the old one's address: resized and
// back between two presents, the new surface must still be drawn whole.
int Window::onEvent(void* self, SDL_Event* event) {
  auto* w = static_cast<Window*>(self);
  if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED && w->window &&
      event->window.windowID == SDL_GetWindowID(w->window)) {
    w->drawnOn_ = nullptr;
  }
  return 1;
}

void Window::close() {
  SDL_DelEventWatch(&Window::onEvent, this);
  changes_.reset();
  sendAll_ = true;
  drawnOn_ = nullptr;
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

void Window::present(const uint8_t* pixels, const uint8_t* dac, bool update) {
  if (!renderer) {
    presentOnSurface(pixels, dac, update);
    return;
  }
  const uint32_t border = borderArgb(dac);
  int width = 0, height = 0;
  SDL_GetRendererOutputSize(renderer, &width, &height);
  const bool resized = width != laidOut_.width || height != laidOut_.height;
  if (resized) layOut(width, height);
  // Nothing new: what was presented last stays on the screen.
  if (!update && !resized && !sendAll_) return;
  sendAll_ = false;
  if (update) {
    argb_.resize(static_cast<size_t>(frameWidth) * frameHeight);
    snapshotToArgb(pixels, dac, argb_.data());
    SDL_UpdateTexture(texture, nullptr, argb_.data(), frameWidth * 4);
  }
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

void Window::toggleFullscreen() {
  const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::layOut(int width, int height) {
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

void Window::presentOnSurface(const uint8_t* pixels, const uint8_t* dac, bool update) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);  // a new one after every resize
  if (!surface || SDL_LockSurface(surface) != 0) return;
  const bool resized = !scaler_ || surface != drawnOn_ || surface->w != laidOut_.width || surface->h != laidOut_.height;
  drawnOn_ = surface;
  if (resized) {
    laidOut_ = fitMonitor(surface->w, surface->h);
    scaler_ = std::make_unique<MonitorScaler>(laidOut_);
  }
  // The window's surface holds what was drawn until it is resized: a frame
  // redraws only the tiles that changed, and only those are sent. Each pixel
  // goes from its palette index to the surface in one pass.
  auto* out = static_cast<uint32_t*>(surface->pixels);
  const size_t pitch = static_cast<size_t>(surface->pitch) / 4;
  if (!changes_) changes_ = std::make_unique<PictureChanges>();
  const bool whole = resized || !changes_->holding() || std::memcmp(dac, changes_->dac(), 3) != 0;
  uint32_t colours[256];
  if (whole || update) dacToArgb(dac, colours);
  std::vector<SDL_Rect> sent;
  if (whole) {
    scaler_->draw(pixels, colours, borderArgb(dac), out, pitch);
    changes_->hold({pixels, dac});
  } else if (update) {
    // Drawn by the changed spans of each row, sent by the changed tiles: a
    // rectangle a span would be too many for the display's requests.
    for (const Rect& tile : changes_->update({pixels, dac})) {
      const Rect drawn = scaler_->outputOf(tile);
      if (drawn.w > 0 && drawn.h > 0) sent.push_back({drawn.x, drawn.y, drawn.w, drawn.h});
    }
    if (!sent.empty()) scaler_->drawSpans(pixels, colours, out, pitch, changes_->changedSpans(), changeSpanWidth);
  }
  SDL_UnlockSurface(surface);
  if (whole || sendAll_) {
    SDL_UpdateWindowSurface(window);
  } else if (!sent.empty()) {
    SDL_UpdateWindowSurfaceRects(window, sent.data(), static_cast<int>(sent.size()));
  }
  sendAll_ = false;
}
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
    // Over the environment's SDL_VIDEODRIVER too, which when empty lets SDL
    // try every driver.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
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

}  // namespace hosts
