#pragma once
// The capture's progress on a terminal: one line, redrawn a few times a
// second, cleared at the end.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hosts/capture/offline_host.h"

namespace hosts {

// Refreshes of a run without keys that ends by itself.
inline constexpr int64_t automaticRunRefreshes = 7693;

// The line for a refresh: where the run is, on the intro's clock and as a
// share of `total` refreshes (0: not known), its speed against real time and
// the time left. `elapsed` is the wall time so far.
std::string progressLine(int64_t refresh, int64_t total, double elapsed);

class Progress final : public FrameSink {
 public:
  // Draws onto `out` (a terminal) towards `total` refreshes (0: not known).
  Progress(std::FILE* out, int64_t total);
  ~Progress() override { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void frame(const pc::Snapshot& snapshot) override;
  // Takes the line away, so that what is written next stands alone.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  int64_t total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point nextDraw_ = start_;
  bool drawn_ = false;
};

}  // namespace hosts
