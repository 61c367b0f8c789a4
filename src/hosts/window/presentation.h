#pragma once
// How the window puts its frames on the screen. With a graphics card, SDL's
// accelerated renderer; with OpenGL drawn by the CPU (llvmpipe and the like,
// as on virtual machines and remote desktops), the window's own surface with
// SDL's framebuffer acceleration off, which costs a fraction of it.
#include <string>

namespace hosts {

enum class Presentation {
  automatic,  // by what the machine has
  surface,    // the window's own surface, drawn by the CPU
  renderer,   // SDL's accelerated renderer, whatever it turns out to be
};

// What SDL's renderer turned out to be on this display.
struct RendererReport {
  bool answered = false;  // false: the look failed or took too long
  bool software = false;  // SDL's own software renderer
  std::string name;        // SDL's name of the render driver ("opengl", ...)
  std::string glRenderer;  // GL_RENDERER, for the OpenGL ones
};

// GL_RENDERER names a rasterizer that runs on the CPU.
bool isSoftwareRasterizer(const std::string& glRenderer);

// The path to take: the user's choice first (the option, then SDL's own
// SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION as given, null or empty
// when unset), then what the renderer turned out to be. Never `automatic`.
Presentation choosePresentation(Presentation option, const char* renderDriver, const char* framebufferAcceleration,
                                const RendererReport& report);

// Whether choosePresentation needs a report to decide.
bool needsRendererReport(Presentation option, const char* renderDriver, const char* framebufferAcceleration);

// Finds out what SDL's renderer is in a child process, so that this process
// never loads the OpenGL driver when it does not use it (llvmpipe alone keeps
// tens of megabytes and a thread a core). Start it before SDL is initialised
// and before any thread exists; `openVideo` opens SDL's video as the host does.
class RendererLook {
 public:
  void start(bool (*openVideo)(std::string& cause));
  // Waits up to `timeoutMs` for the answer; the child is gone afterwards.
  RendererReport finish(int timeoutMs);
  ~RendererLook();

 private:
  int pid_ = -1;
  int fd_ = -1;
};

}  // namespace hosts
