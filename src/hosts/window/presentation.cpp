/*
 * Decides between SDL's renderer and the window's surface, and finds out what the renderer is by
 * trying it in a forked child. The child writes three lines into a pipe: a software flag, the
 * driver's name and the OpenGL renderer string, which may be empty. The parent reads them until
 * the pipe closes or time runs out, reaps the child and parses the text. A report counts only if
 * it is complete and the child exited with 0; otherwise it stays unanswered.
 */
#include "hosts/window/presentation.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string_view>

namespace hosts {

bool isSoftwareRasterizer(const std::string& glRenderer) {
  std::string lower = glRenderer;
  // tolower is undefined for negative values, so each char is passed as unsigned.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

namespace {
bool given(const char* variable) { return variable && *variable; }
}  // namespace

// The same three conditions under which choosePresentation gets as far as reading the report, so
// the two must change together.
bool needsRendererReport(Presentation option, const char* renderDriver, const char* framebufferAcceleration) {
  return option == Presentation::automatic && !given(renderDriver) && !given(framebufferAcceleration);
}

Presentation choosePresentation(Presentation option, const char* renderDriver, const char* framebufferAcceleration,
                                const RendererReport& report) {
  if (option != Presentation::automatic) return option;
  // Any driver named here other than "software", in whatever case, means the renderer.
  if (given(renderDriver)) return SDL_strcasecmp(renderDriver, "software") == 0 ? Presentation::surface : Presentation::renderer;
  // Whoever sets SDL's framebuffer variable means the window's surface.
  if (given(framebufferAcceleration)) return Presentation::surface;
  // Unknown: SDL's own pick, which the window still leaves for the surface
  // should it turn out to be SDL's software renderer.
  if (!report.answered) return Presentation::renderer;
  return report.software || isSoftwareRasterizer(report.glRenderer) ? Presentation::surface : Presentation::renderer;
}

namespace {

// In the child: the renderer the window would get, in three lines.
[[noreturn]] void lookAtRenderer(int out, bool (*openVideo)(std::string&)) {
  // The kernel kills the child if the thread that forked it ends first, so a hung driver is not
  // left behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Drivers talk on stderr; what they say belongs to the window that uses them.
  const int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  std::string cause;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_EVENTS) != 0 || !openVideo(cause)) ::_exit(1);
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : nullptr;
  // A renderer that cannot be had with vsync is tried once more without asking for it.
  if (window && !renderer) renderer = SDL_CreateRenderer(window, -1, 0);
  SDL_RendererInfo info;
  if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0) ::_exit(1);
  std::string report = (info.flags & SDL_RENDERER_SOFTWARE) ? "1\n" : "0\n";
  report += std::string(info.name ? info.name : "") + "\n";
  // The prefix also matches "opengles2"; for other drivers the third line stays empty.
  if (std::string_view(info.name ? info.name : "").substr(0, 6) == "opengl") {
    // The renderer's context is current on this thread.
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int glRendererName = 0x1F01;  // GL_RENDERER
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString ? getString(glRendererName) : nullptr;
    if (name) report += reinterpret_cast<const char*>(name);
  }
  report += "\n";
  // A write may take only part of the text, so it goes on from what was taken.
  for (size_t done = 0; done < report.size();) {
    const ssize_t n = ::write(out, report.data() + done, report.size() - done);
    if (n <= 0) ::_exit(1);
    done += static_cast<size_t>(n);
  }
  // Gone without SDL_Quit: nothing of this process outlives it.
  ::_exit(0);
}

}  // namespace

void RendererLook::start(bool (*openVideo)(std::string&)) {
  int ends[2];
  // On failure pid_ stays -1, and finish then returns an unanswered report at once.
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    // Does not return, so the child never reaches the parent's code below.
    lookAtRenderer(ends[1], openVideo);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return;
  }
  pid_ = pid;
  fd_ = ends[0];
}

RendererReport RendererLook::finish(int timeoutMs) {
  RendererReport report;
  if (pid_ < 0) return report;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Clamped at 0 because a negative timeout would make poll wait without end.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes once the child's write end is closed, which is why start closes the
    // parent's copy.
    if (n <= 0) ended = true;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  // Without the kill, the wait below could last as long as a stuck child does.
  if (!ended) ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(fd_);
  pid_ = -1;
  fd_ = -1;
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  const size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
  // All three line ends must be there. For "0\nopengl\nX\n" they are at 1, 8 and 10, which gives
  // the name "opengl" and the renderer string "X".
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || third == std::string::npos) return report;
  report.answered = true;
  report.software = text.substr(0, first) == "1";
  report.name = text.substr(first + 1, second - first - 1);
  report.glRenderer = text.substr(second + 1, third - second - 1);
  return report;
}

// A look that was started but never finished is still ended and reaped here, without waiting for
// its answer.
RendererLook::~RendererLook() {
  if (pid_ >= 0) finish(0);
}

}  // namespace hosts
