#include "hosts/realtime/realtime_run.h"

#include <utility>

namespace hosts {
namespace {

Run startOf(uint64_t seed, std::vector<std::string> arguments) {
  Run run;
  run.seed = seed;
  run.arguments = std::move(arguments);
  return run;
}

}  // namespace

RealtimeRun::RealtimeRun(RealClock& clock, RealtimeFrames& frames, uint64_t seed, std::vector<std::string> arguments)
    : pacer_(clock), frames_(frames), player_(startOf(seed, std::move(arguments))) {
  player_.listen(this);
  pacer_.interruptWhen([this] { return player_.holding() || player_.leaving(); });
}

pc::MachineConfig RealtimeRun::machineConfig() const {
  const Run run = player_.run();
  pc::MachineConfig config;
  config.seed = run.seed;
  config.arguments = run.arguments;
  return config;
}

int RealtimeRun::play(void (*program)(), const pc::MachineConfig& config, pc::SoundSink* sink, PlayerSound* device) {
  device_.store(device);
  return player_.play(*this, config, program, sink);
}

void RealtimeRun::handOver(BiosKey key) { player_.handOver(key); }

void RealtimeRun::pause(bool on) {
  player_.pause(on);
  if (PlayerSound* device = device_.load()) device->pause(on);
}

Run RealtimeRun::run() const {
  Run run = player_.run();
  std::lock_guard<std::mutex> guard(runLock_);
  if (cutShortAt_) run.end = cutShortAt_;
  return run;
}

void RealtimeRun::endCutShort() {
  std::lock_guard<std::mutex> guard(runLock_);
  cutShortAt_ = refreshesShown_.load();
  if (writer_) writer_->end(*cutShortAt_);
  writer_ = nullptr;
}

void RealtimeRun::keyAdded(const Run& run, bool laterKeysDropped) {
  std::lock_guard<std::mutex> guard(runLock_);
  if (!writer_) return;
  if (laterKeysDropped) {
    writer_->replaced(run);
  } else {
    writer_->key(run.keys.back());
  }
}

pc::Nanos RealtimeRun::pace(pc::Nanos target) {
  // A seek's way to its refresh is not held to any clock.
  if (player_.catchingUp()) return target;
  // Between two line 0s nothing is seen: a pause or a seek takes hold at the next.
  if (!pacer_.due(target)) return target;
  for (;;) {
    if (player_.holding()) pacer_.hold([this] { return player_.holding(); });
    // On its way to a seek's power-off the flow is held to no clock: a paused
    // device's would hold it there for good.
    if (player_.leaving()) return target;
    pacer_.pace(target);
    // A pause or a seek that came while the pacer waited: it waited short.
    if (!player_.holding() && !player_.leaving()) return target;
  }
}

void RealtimeRun::scanOut(const pc::Snapshot& snapshot) {
  // The run's keys and those handed over are typed here, at line 0.
  const RunPlayer::Frame frame = player_.atScanOut(snapshot);
  if (frame == RunPlayer::Frame::hidden) return;
  if (frame == RunPlayer::Frame::arrived) {
    // From here the clock is held to the real one again, the device fills up anew.
    pacer_.restartAt(snapshot.time);
    if (PlayerSound* device = device_.load()) device->restartAt(snapshot.time);
  }
  refreshesShown_.store(snapshot.refresh + 1);
  // The sound up to this refresh goes to the device now, not at the next tick.
  pc::flushSound();
  frames_.frame(snapshot);
}

}  // namespace hosts
