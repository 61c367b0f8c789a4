#include "hosts/realtime/realtime_run.h"

#include <utility>

namespace hosts {

RealtimeRun::RealtimeRun(RealClock& clock, RealtimeFrames& frames, uint64_t seed, std::vector<std::string> arguments)
    : pacer_(clock), frames_(frames), seed_(seed) {
  run_.seed = seed;
  run_.arguments = std::move(arguments);
}

pc::MachineConfig RealtimeRun::machineConfig() const {
  pc::MachineConfig config;
  config.seed = seed_;
  config.arguments = run_.arguments;
  return config;
}

void RealtimeRun::handOver(BiosKey key) {
  std::lock_guard<std::mutex> guard(keyLock_);
  waiting_.push_back(key);
}

Run RealtimeRun::run() const {
  std::lock_guard<std::mutex> guard(runLock_);
  return run_;
}

void RealtimeRun::endCutShort() {
  std::lock_guard<std::mutex> guard(runLock_);
  run_.end = refreshesShown_.load();
  if (writer_) writer_->end(*run_.end);
  writer_ = nullptr;
}

void RealtimeRun::scanOut(const pc::Snapshot& snapshot) {
  std::vector<BiosKey> keys;
  {
    std::lock_guard<std::mutex> guard(keyLock_);
    keys.swap(waiting_);
  }
  if (!keys.empty()) {
    std::lock_guard<std::mutex> guard(runLock_);
    for (const BiosKey& key : keys) {
      if (!pc::typeKey(key.character, key.scan)) continue;
      const RunKey typed{snapshot.refresh, key};
      run_.keys.push_back(typed);
      if (writer_) writer_->key(typed);
    }
  }
  refreshesShown_.store(snapshot.refresh + 1);
  // The sound up to this refresh goes to the device now, not at the next tick.
  pc::flushSound();
  frames_.frame(snapshot);
}

}  // namespace hosts
