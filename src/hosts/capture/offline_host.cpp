/*
 * Hands the machine's output to the sinks on the virtual clock: each scan-out first types the keys
 * that are due, then reaches the frame sinks, and refresh 0 marks the sample where the sound
 * starts.
 */
#include "hosts/capture/offline_host.h"

#include <algorithm>

namespace hosts {

void OfflineHost::addKey(const ScriptedKey& key) {
  // Lands after keys of the same refresh, so these are typed in the order added.
  const auto at = std::upper_bound(keys_.begin(), keys_.end(), key.refresh,
                                   [](int64_t r, const ScriptedKey& k) { return r < k.refresh; });
  keys_.insert(at, key);
}

void OfflineHost::scanOut(const pc::Snapshot& snapshot) {
  if (snapshot.refresh == 0) firstSample_ = pc::samplesBefore(snapshot.time);
  while (nextKey_ < keys_.size() && keys_[nextKey_].refresh <= snapshot.refresh) {
    pc::typeKey(keys_[nextKey_].character, keys_[nextKey_].scan);
    ++nextKey_;
  }
  for (FrameSink* sink : frameSinks_) sink->frame(snapshot);
  refreshesSeen_ = snapshot.refresh + 1;
  lastScanOut_ = snapshot.time;
  if (refreshLimit_ >= 0 && refreshesSeen_ >= refreshLimit_) pc::requestPowerOff();
}

void OfflineHost::finishSound() {
  // 10 ms of silence at the end; a chip let go falls silent in a few.
  constexpr pc::Nanos quiet = 10'000'000;
  constexpr pc::Nanos limit = 250'000'000;
  const pc::Nanos frameEnd = lastScanOut_ < 0 ? pc::now() : pc::refreshStart(pc::refreshAt(lastScanOut_) + 1);
  pc::finishSound(frameEnd, quiet, limit);
}

void OfflineHost::samples(const int16_t* data, size_t count) {
  const int64_t start = samplePosition_;
  samplePosition_ += static_cast<int64_t>(count);
  if (firstSample_ < 0) return;
  // With firstSample_ at 700 and blocks of 512, the first block is dropped whole, the second loses
  // 188 samples, and later ones clamp to 0 and pass untouched.
  const int64_t skip = std::clamp<int64_t>(firstSample_ - start, 0, static_cast<int64_t>(count));
  if (static_cast<size_t>(skip) == count) return;
  for (pc::SoundSink* sink : soundSinks_) sink->samples(data + skip, count - static_cast<size_t>(skip));
}

}  // namespace hosts
