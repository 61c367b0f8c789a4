#pragma once
// The capture's progress on a terminal: one line, redrawn a few times a
// second, cleared at the end.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "hosts/capture/offline_host.h"

namespace hosts {

// Refreshes of a run without keys that ends by itself.
inline constexpr int64_t automaticRunRefreshes = 7693;

// The line for a refresh: where the run is, on the intro's clock and as a
// share of `total` refreshes (0: not known), its speed against real time and
// the time left. `elapsed` is the wall time so far. At most `width` columns:
// the parts that matter least are left out first, so that the line never
// wraps (a wrapped line leaves fragments that \r cannot reach).
std::string progressLine(int64_t refresh, int64_t total, double elapsed, size_t width = SIZE_MAX);

// Whether a terminal of this TERM takes control sequences (\033[K): not a
// dumb one, nor one that names no type.
bool terminalTakesControls(const char* term);

class Progress final : public FrameSink {
 public:
  using Clock = std::chrono::steady_clock;
  // The wall clock the redraws and the speed follow (a test's fake in place of the steady one).
  using Now = std::function<Clock::time_point()>;

  // Draws onto `out` (a terminal) towards `total` refreshes (0: not known);
  // without `controls`, a line is cleared with blanks.
  Progress(std::FILE* out, int64_t total, bool controls, Now now = Clock::now);
  ~Progress() override { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void frame(const pc::Snapshot& snapshot) override;
  // Takes the line away, so that what is written next stands alone.
  void clear();

 private:
  std::FILE* out_;
  int64_t total_;
  bool controls_;
  Now now_;
  Clock::time_point start_;
  Clock::time_point nextDraw_;
  size_t shown_ = 0;       // the columns the line on the terminal takes; 0: none drawn
  std::string clearings_[2];  // what takes it away, for a signal's message too: the one noted and the next
  int current_ = 0;
  size_t columns() const;
};

}  // namespace hosts
