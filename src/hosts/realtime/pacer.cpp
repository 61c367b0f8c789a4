#include "hosts/realtime/pacer.h"

#include <algorithm>

namespace hosts {

pc::Nanos Pacer::reached() {
  ++counts_.reads;
  pc::Nanos reached = clock_.now() - start_ - offset_;
  const pc::Nanos played = sound_ ? sound_->playedUpTo() : -1;
  if (played < 0) return reached;
  // The real clock between the device's steps, kept within them: the offset
  // follows the device where the two drift apart.
  const pc::Nanos lowest = played + lead_;
  const pc::Nanos highest = lowest + slack_;
  if (reached < lowest) {
    offset_ -= lowest - reached;
    reached = lowest;
  } else if (reached > highest) {
    offset_ += reached - highest;
    reached = highest;
  }
  return reached;
}

pc::Nanos Pacer::pace(pc::Nanos target) {
  if (target < nextCheck_ || stopped()) return target;
  for (;;) {
    const pc::Nanos now = reached();
    const pc::Nanos ahead = target - now;
    if (ahead <= 0 || stopped()) {
      // (While a device plays, the next reading is held to it whatever the jump.)
      if (-ahead > maxLag) {
        offset_ -= ahead;
        ++counts_.jumps;
      }
      nextCheck_ = pc::refreshStart(pc::refreshAt(target) + 1);
      clock_.wentOn();
      return target;
    }
    if (interrupted_ && interrupted_()) return target;
    ++counts_.sleeps;
    clock_.sleepFor(std::min(ahead, longestSleep));
  }
}

}  // namespace hosts
