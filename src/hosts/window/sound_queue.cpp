/*
 * Hands samples from the intro's flow to the sound device under one lock. `push` appends at the
 * back and `fill` takes from the front, while `taken_` holds the front sample's place in the run,
 * from which `notePlayed` derives the clock the run follows.
 */
#include "hosts/window/sound_queue.h"

#include <algorithm>

#include "pc/clock.h"

namespace hosts {

void SoundQueue::push(const int16_t* data, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.insert(queue_.end(), data, data + count);
  if (queue_.size() > mostQueued_) {
    const size_t dropped = queue_.size() - mostQueued_;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(dropped));
    // Dropped samples count as taken, so the clock jumps with the new front.
    taken_ += dropped;
    dropped_ += dropped;
    notePlayed();
  }
}

void SoundQueue::fill(int16_t* out, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (paused_) {
    std::fill(out, out + count, int16_t{0});
    return;
  }
  // With a lead of 3000 and a request for 2048, playing starts at 5048 queued, leaving 3000
  // behind.
  if (!playing_ && queue_.size() >= leadSamples_ + count) playing_ = true;
  size_t n = 0;
  if (playing_) {
    n = std::min(count, queue_.size());
    std::copy_n(queue_.begin(), n, out);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
    // Counts `n`, not `count`: silence must not advance the clock.
    taken_ += n;
    // Run dry (the intro's flow fell behind): silence until the lead is back.
    if (n < count) playing_ = false;
  }
  notePlayed();
  std::fill(out + n, out + count, int16_t{0});
}

void SoundQueue::pause(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  paused_ = on;
}

void SoundQueue::restartAt(pc::Nanos time) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.clear();
  taken_ = static_cast<uint64_t>(pc::samplesBefore(time));
  playing_ = false;
  notePlayed();
}

void SoundQueue::playOut() {
  std::lock_guard<std::mutex> guard(lock_);
  playing_ = true;
  // A paused `fill` takes nothing, so the queue would never empty.
  paused_ = false;
}

bool SoundQueue::empty() const {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.empty();
}

uint64_t SoundQueue::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

// Under the lock, after the queue changed.
void SoundQueue::notePlayed() {
  playedUpTo_.store(playing_ ? pc::sampleTime(static_cast<int64_t>(taken_)) : -1, std::memory_order_relaxed);
}

}  // namespace hosts
