#include "hosts/capture/progress.h"

#include "hosts/outputs/signal_cleanup.h"
#include "pc/clock.h"

namespace hosts {
namespace {

constexpr auto drawEvery = std::chrono::milliseconds(250);

std::string minutes(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string progressLine(int64_t refresh, int64_t total, double elapsed) {
  const double introSeconds = static_cast<double>(refresh) / pc::refreshHz;
  char text[160];
  int n = std::snprintf(text, sizeof text, "refresh %lld, %s of the intro", static_cast<long long>(refresh),
                        minutes(introSeconds).c_str());
  if (total > 0 && refresh <= total) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%d%%)",
                       static_cast<int>(100 * refresh / total));
  }
  if (elapsed > 0 && refresh > 0) {
    const double speed = introSeconds / elapsed;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.1fx real time", speed);
    if (total > 0 && refresh <= total) {
      const double left = static_cast<double>(total - refresh) / pc::refreshHz / speed;
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %s left", minutes(left).c_str());
    }
  }
  return text;
}

Progress::Progress(std::FILE* out, int64_t total) : out_(out), total_(total) {}

void Progress::frame(const pc::Snapshot& snapshot) {
  const Clock::time_point now = Clock::now();
  if (now < nextDraw_) return;
  nextDraw_ = now + drawEvery;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // \r to the line's start, \033[K clears what a longer line left.
  std::fprintf(out_, "\r%s\033[K", progressLine(snapshot.refresh, total_, elapsed).c_str());
  std::fflush(out_);
  drawn_ = true;
  noteProgressLine(true);
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  drawn_ = false;
  noteProgressLine(false);
}

}  // namespace hosts
