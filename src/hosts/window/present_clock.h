#pragma once
// When the window presents: on a grid at the display's rate, so that presents
// neither drift later (a wait rounded up to whole milliseconds, the present's
// own time) nor bunch up after a stall.
#include <chrono>

namespace hosts {

class PresentClock {
 public:
  using Clock = std::chrono::steady_clock;

  // From now on, `hz` presents a second (60 if unknown).
  void start(int hz, Clock::time_point now) {
    period_ = std::chrono::nanoseconds(1'000'000'000 / (hz > 0 ? hz : 60));
    next_ = now;
  }
  Clock::time_point next() const { return next_; }
  bool due(Clock::time_point now) const { return now >= next_; }
  // The time to wait for the next present, rounded up (never early).
  std::chrono::milliseconds wait(Clock::time_point now) const {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next_ - now));
  }
  // After a present: the next on the grid, or a period from now if the grid
  // has been left behind (a stall) and its missed presents are not made up.
  void presented(Clock::time_point now) {
    next_ += period_;
    if (next_ <= now) next_ = now + period_;
  }

 private:
  std::chrono::nanoseconds period_{1'000'000'000 / 60};
  Clock::time_point next_{};
};

}  // namespace hosts
