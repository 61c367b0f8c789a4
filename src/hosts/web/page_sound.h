#pragma once
// The page's sound: the chip's samples, rendered on the intro's clock exactly
// as the capture renders them, each sent to the audio graph at the context
// frame it is to play at, a lead ahead of the context's clock; the run is
// held to that clock while it plays.
//
// Sample n of the run plays at context frame base + n. The base is set when
// the first samples come, and set anew (a gap, nothing lost) when they would
// come too late to play, or too far ahead of a context that stood still.
#include <cstddef>
#include <cstdint>

#include "hosts/realtime/pacer.h"
#include "hosts/realtime/realtime_run.h"
#include "pc/machine.h"

namespace hosts {

// The page's audio graph as the sound drives it: its clock in frames at the
// chip's rate, and the blocks it plays.
class AudioGraph {
 public:
  virtual ~AudioGraph() = default;
  // The frame the context renders next.
  virtual int64_t frame() = 0;
  // False while the context is suspended (a pause) or not yet started.
  virtual bool running() = 0;
  // `count` samples, to play from context frame `frame` on; `sample` is the
  // first one's place in the run (for the browser tests).
  virtual void send(int64_t frame, int64_t sample, const int16_t* data, size_t count) = 0;
  // Drops every block it holds.
  virtual void reset() = 0;
};

class PageSound final : public pc::SoundSink, public SoundClock, public PlayerSound {
 public:
  // How far ahead of the context's clock the samples are sent, and how far
  // the run may stand beyond that: the context's clock moves on a device
  // buffer at a time, the intro's flow looks at it once a refresh.
  static constexpr pc::Nanos leadNanos = 80'000'000;
  static constexpr pc::Nanos slackNanos = 30'000'000;
  // Further ahead than this (a context that stood still while the run went
  // on), the samples start again a lead ahead.
  static constexpr pc::Nanos mostAheadNanos = 1'000'000'000;

  explicit PageSound(AudioGraph& graph) : graph_(graph) {}

  // The intro's flow: the run's next samples.
  void samples(const int16_t* data, size_t count) override;
  // The virtual time the context has played up to; -1 while it is not
  // running, before the lead has played, or once it has played all it got.
  pc::Nanos playedUpTo() const override;
  // The context is suspended by the page itself: what it holds plays on afterwards.
  void pause(bool) override {}
  // After a seek: what the graph holds goes, and the next sample is the run's at `time`.
  void restartAt(pc::Nanos time) override;

  // How often the base was set anew after the first (the sound came too late
  // or too early): for the tests.
  int64_t restarts() const { return restarts_; }

 private:
  void setBase(int64_t now);

  AudioGraph& graph_;
  int64_t position_ = 0;  // the run's sample that comes next
  int64_t base_ = 0;
  bool based_ = false;
  int64_t restarts_ = 0;
};

}  // namespace hosts
