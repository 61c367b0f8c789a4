#pragma once
// The window itself: created, laid out, and the picture presented on it
// through SDL's renderer or straight onto the window's surface.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/screen/monitor.h"
#include "hosts/window/picture_changes.h"
#include "hosts/window/presentation.h"
#include "hosts/window/window_geometry.h"

namespace hosts {

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;  // none: the picture goes straight onto the window's surface
  SDL_Texture* texture = nullptr;

  // Created hidden and shown by the caller once it is ready: an OpenGL
  // renderer makes SDL replace the window it was given, which would flash up
  // and vanish first. `forced`: the user chose the path, and a renderer stays
  // even if SDL's turns out to be its software one.
  bool create(Presentation path, bool forced, bool fullscreen, const WindowSize& size, std::string& error);

  void close();

  // The picture inside its border, in the largest 4:3 area the window holds,
  // scaled sharp bilinear: the picture repeated by whole factors, then the
  // rest of the way linearly; the border in DAC entry 0's colour. `update`:
  // the picture is new (else what was drawn last is shown again where needed).
  void present(const uint8_t* pixels, const uint8_t* dac, bool update);

  void toggleFullscreen();

  // What the window shows was lost (uncovered, shown again): the next present
  // sends all of it.
  void invalidate() { sendAll_ = true; }

 private:
  MonitorLayout laidOut_;
  SDL_Texture* prescaled_ = nullptr;  // the picture at whole factors, drawn from linearly
  std::unique_ptr<MonitorScaler> scaler_;
  // The surface path's last drawn picture: only what differs from it is
  // drawn again and sent.
  std::unique_ptr<PictureChanges> changes_;
  std::vector<uint32_t> argb_;  // the renderer path's texture rows
  SDL_Surface* drawnOn_ = nullptr;  // SDL makes a new surface after a resize
  bool sendAll_ = true;

  void layOut(int width, int height);
  static int onEvent(void* self, SDL_Event* event);

  void presentOnSurface(const uint8_t* pixels, const uint8_t* dac, bool update);
};

// Opens SDL's video, trying only drivers that show something unless the user
// chose one; `cause` says why none did.
bool openVideo(std::string& cause);

}  // namespace hosts
