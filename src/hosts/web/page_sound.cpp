#include "hosts/web/page_sound.h"

#include "pc/clock.h"

namespace hosts {
namespace {

// A block must reach the worklet before its frame: one render quantum of margin.
constexpr int64_t lateFrames = 128;

}  // namespace

void PageSound::samples(const int16_t* data, size_t count) {
  if (count == 0) return;
  const int64_t now = graph_.frame();
  const int64_t at = base_ + position_;
  if (!based_) {
    setBase(now);
  } else if (at < now + lateFrames) {
    ++restarts_;
    setBase(now);
  } else if (at > now + pc::samplesBefore(mostAheadNanos)) {
    // What the graph holds would play over what follows.
    ++restarts_;
    graph_.reset();
    setBase(now);
  }
  graph_.send(base_ + position_, position_, data, count);
  position_ += static_cast<int64_t>(count);
}

pc::Nanos PageSound::playedUpTo() const {
  if (!based_ || !graph_.running()) return -1;
  const int64_t played = graph_.frame() - base_;
  if (played < 0 || played >= position_) return -1;
  return pc::sampleTime(played);
}

void PageSound::restartAt(pc::Nanos time) {
  graph_.reset();
  position_ = pc::samplesBefore(time);
  based_ = false;
}

void PageSound::setBase(int64_t now) {
  base_ = now + pc::samplesBefore(leadNanos) - position_;
  based_ = true;
}

}  // namespace hosts
