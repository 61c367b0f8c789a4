#pragma once
// The virtual clock held to a real one: never ahead of it where anything can
// be seen, and jumping on when it fell far behind.
//
// What the world sees of a run is its scan-outs (the picture at line 0, the
// keys typed there, the sound flushed there), so the pacer holds the clock
// back only as it crosses line 0 of a refresh: the intro's port accesses in
// between run without a look at the real clock, and the main flow sleeps at
// most once a refresh.
#include <atomic>
#include <functional>
#include <utility>

#include "pc/clock.h"

namespace hosts {

// The host's real clock: the window's steady clock, the page's
// performance.now(). Called on the intro's flow only.
class RealClock {
 public:
  virtual ~RealClock() = default;
  virtual pc::Nanos now() = 0;
  // Sleeps at least `duration` (a clock that sleeps in coarser steps rounds up).
  virtual void sleepFor(pc::Nanos duration) = 0;
  // The pacer read the clock and went on without sleeping: a host that shares
  // its thread with others (the page) may yield here now and then.
  virtual void wentOn() {}
};

// A sound device's clock: how far it has played, in the run's virtual time
// (sample n of the run at n / chipRate), or -1 while it is filling up or has
// run dry. Read from the intro's flow; the device moves it on its own thread.
class SoundClock {
 public:
  virtual ~SoundClock() = default;
  virtual pc::Nanos playedUpTo() const = 0;
};

class Pacer {
 public:
  // Behind by more than this (a stall, a throttled tab), the clock gives up
  // catching up and jumps to now.
  static constexpr pc::Nanos maxLag = 100'000'000;
  // The longest single sleep: a stop or a device that starts is seen this soon.
  static constexpr pc::Nanos longestSleep = 20'000'000;

  explicit Pacer(RealClock& clock) : clock_(clock), start_(clock.now()) {}

  // While `sound` plays, the run is held `lead` ahead of what it has played,
  // give or take `slack` (the device's step: it takes its samples a buffer at
  // a time), rather than to the real clock alone: a device a little faster
  // or slower than the real clock never runs dry nor fills up. Before the
  // intro's flow starts.
  void followSound(const SoundClock* sound, pc::Nanos lead, pc::Nanos slack) {
    sound_ = sound;
    lead_ = lead;
    slack_ = slack;
  }

  // What ends a wait short of its target (a pause, a seek): checked at every
  // sleep, since a paused device's clock alone would hold the wait for good.
  // Before the intro's flow starts.
  void interruptWhen(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

  // The machine's Host::pace: the time the clock is to stand at. Returns
  // early when interrupted: the caller asks again.
  pc::Nanos pace(pc::Nanos target);
  // False while pace would return at once (the clock is short of the next
  // line 0 that it checks): the caller's own checks can wait as well.
  bool due(pc::Nanos target) const { return target >= nextCheck_; }

  // A pause: sleeps while `holding()` says so (and the run is not ending),
  // then goes on as if the time slept had not passed.
  template <typename Holding>
  void hold(Holding holding) {
    const pc::Nanos from = clock_.now();
    while (holding() && !stopped()) clock_.sleepFor(holdStep);
    offset_ += clock_.now() - from;
    nextCheck_ = 0;
  }
  static constexpr pc::Nanos holdStep = 10'000'000;
  // A seek arrived: the virtual clock's `time` stands at the real clock's now.
  void restartAt(pc::Nanos time) {
    offset_ = clock_.now() - start_ - time;
    nextCheck_ = 0;
  }

  // From any thread: pace holds nothing back any more (the run is ending).
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // How often the real clock was read and slept on, and the jumps: for the tests.
  struct Counts {
    long reads = 0;
    long sleeps = 0;
    long jumps = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  // The virtual time the real clock has reached, the sound device's clock
  // taken into account.
  pc::Nanos reached();

  RealClock& clock_;
  pc::Nanos start_;
  pc::Nanos offset_ = 0;  // virtual = real - start - offset
  pc::Nanos nextCheck_ = 0;
  const SoundClock* sound_ = nullptr;
  pc::Nanos lead_ = 0;
  pc::Nanos slack_ = 0;
  std::atomic<bool> stopped_{false};
  std::function<bool()> interrupted_;
  Counts counts_;
};

}  // namespace hosts
