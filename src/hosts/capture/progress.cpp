#include "hosts/capture/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "hosts/outputs/signal_cleanup.h"
#include "pc/clock.h"

namespace hosts {
namespace {

constexpr auto drawEvery = std::chrono::milliseconds(250);
// A terminal that does not say its width.
constexpr size_t usualColumns = 80;

std::string minutes(double seconds) {
  // Rounds to whole seconds before splitting, so 59.6 becomes 1:00, not 0:60.
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

std::string printed(const char* format, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string progressLine(int64_t refresh, int64_t total, double elapsed, size_t width) {
  struct Part {
    std::string text;
    int rank;  // the higher, the sooner it is left out
  };
  std::vector<Part> parts;
  const double introSeconds = static_cast<double>(refresh) / pc::refreshHz;
  parts.push_back({printed("refresh %lld", static_cast<long long>(refresh)), 0});
  parts.push_back({", " + minutes(introSeconds) + " of the intro", 3});
  const bool bounded = total > 0 && refresh <= total;
  if (bounded) parts.push_back({printed(" (%d%%)", static_cast<int>(100 * refresh / total)), 1});
  if (elapsed > 0 && refresh > 0) {
    const double speed = introSeconds / elapsed;
    parts.push_back({printed(", %.1fx real time", speed), 4});
    if (bounded) {
      const double left = static_cast<double>(total - refresh) / pc::refreshHz / speed;
      parts.push_back({", " + minutes(left) + " left", 2});
    }
  }
  for (;;) {
    size_t length = 0;
    auto last = parts.end();
    for (auto p = parts.begin(); p != parts.end(); ++p) {
      length += p->text.size();
      if (p->rank > 0 && (last == parts.end() || p->rank > last->rank)) last = p;
    }
    if (length <= width || last == parts.end()) break;
    parts.erase(last);
  }
  std::string line;
  for (const Part& p : parts) line += p.text;
  // A terminal narrower than the refresh's number itself.
  if (line.size() > width) line.resize(width);
  return line;
}

bool terminalTakesControls(const char* term) {
  return term && *term && std::strcmp(term, "dumb") != 0;
}

Progress::Progress(std::FILE* out, int64_t total, bool controls, Now now)
    : out_(out), total_(total), controls_(controls), now_(std::move(now)), start_(now_()), nextDraw_(start_) {}

size_t Progress::columns() const {
  winsize size{};
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* text = std::getenv("COLUMNS")) {
    const long n = std::strtol(text, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<size_t>(n);
  }
  return usualColumns;
}

void Progress::frame(const pc::Snapshot& snapshot) {
  const Clock::time_point now = now_();
  if (now < nextDraw_) return;
  nextDraw_ = now + drawEvery;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // One column short of the width: a line that fills the last one wraps on
  // some terminals.
  const size_t width = columns();
  const std::string line = progressLine(snapshot.refresh, total_, elapsed, width > 1 ? width - 1 : 1);
  std::string text = "\r" + line;
  if (controls_) {
    // \033[K clears what a longer line left.
    text += "\033[K";
  } else if (shown_ > line.size()) {
    text += std::string(shown_ - line.size(), ' ');
  }
  shown_ = controls_ ? line.size() : std::max(shown_, line.size());
  // Noted before the line is written, in the buffer a signal is not reading:
  // a stop that comes while the line goes out still takes it away first.
  current_ ^= 1;
  clearings_[current_] = controls_ ? "\r\033[K" : "\r" + std::string(shown_, ' ') + "\r";
  noteProgressLine(clearings_[current_].c_str());
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void Progress::clear() {
  if (shown_ == 0) return;
  std::fputs(clearings_[current_].c_str(), out_);
  std::fflush(out_);
  // Only once it is gone: a stop before then clears it itself.
  noteProgressLine(nullptr);
  shown_ = 0;
}

}  // namespace hosts
