#pragma once
// The samples between the intro's flow, which renders them on its clock, and
// the sound device, which takes them a buffer at a time on its own thread.
// The device starts once the queue holds the lead, plays silence when it has
// run dry until the lead is back, and the queue never grows past a bound.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "hosts/realtime/pacer.h"
#include "hosts/realtime/realtime_run.h"

namespace hosts {

class SoundQueue final : public SoundClock, public PlayerSound {
 public:
  // `leadSamples`: what the queue holds before the device starts playing;
  // `mostQueued`: beyond this the oldest samples are dropped (a device that
  // stopped taking them).
  SoundQueue(size_t leadSamples, size_t mostQueued) : leadSamples_(leadSamples), mostQueued_(mostQueued) {}

  // The intro's flow: the run's next samples.
  void push(const int16_t* data, size_t count);
  // The device's thread: the next `count` samples to play, silence where
  // there are none.
  void fill(int16_t* out, size_t count);
  // Whatever is left plays, however short (the run is over).
  void playOut();
  bool empty() const;

  // While the device plays: the virtual time it has played up to (sample n of
  // the run at n / chipRate). -1 while it fills up or has run dry.
  pc::Nanos playedUpTo() const override { return playedUpTo_.load(std::memory_order_relaxed); }
  // Samples dropped because the queue was full.
  uint64_t dropped() const;

  // Any thread: silence while paused, the queue kept for what follows.
  void pause(bool on) override;
  // The intro's flow, after a seek: what the queue holds goes, and it fills
  // up to the lead again from the run's sample at `time`.
  void restartAt(pc::Nanos time) override;

 private:
  const size_t leadSamples_;
  const size_t mostQueued_;
  mutable std::mutex lock_;
  std::deque<int16_t> queue_;
  uint64_t taken_ = 0;    // samples gone from the queue: played, or dropped
  uint64_t dropped_ = 0;
  bool playing_ = false;  // false: filling up to the lead before playing
  bool paused_ = false;
  // playedUpTo's answer, kept as the queue changes: the intro's flow asks
  // without taking the lock.
  std::atomic<pc::Nanos> playedUpTo_{-1};
  void notePlayed();
};

}  // namespace hosts
