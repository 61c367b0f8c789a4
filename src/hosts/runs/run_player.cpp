#include "hosts/runs/run_player.h"

#include <algorithm>
#include <utility>

namespace hosts {

RunPlayer::RunPlayer(Run run) : run_(std::move(run)) {}

int RunPlayer::play(pc::Host& host, pc::MachineConfig config, void (*program)(), pc::SoundSink* sound) {
  sound_ = sound;
  for (;;) {
    bool seeking;
    {
      // A run loaded meanwhile brings its own seed and arguments.
      std::lock_guard<std::mutex> guard(lock_);
      config.seed = run_.seed;
      config.arguments = run_.arguments;
      seeking = seekPending_.exchange(false);
      target_ = seeking ? pendingTarget_ : 0;
    }
    if (atPowerOn_) atPowerOn_();
    pc::powerOn(host, config);
    // A seek or a stop that came meanwhile: the power-on cleared its power-off.
    if (stopped_.load()) return 0;
    if (seekPending_.load()) continue;
    nextKey_ = 0;
    {
      // A seek's pass, to refresh 0 as well, is heard from its refresh's line 0 on.
      std::lock_guard<std::mutex> guard(lock_);
      catchingUp_ = seeking;
    }
    pc::setSoundSink(sound_ ? (catchingUp_ ? &discard_ : sound_) : nullptr);
    const int code = pc::run(program);
    if (stopped_.load()) return code;
    if (seekPending_.load()) continue;
    std::lock_guard<std::mutex> guard(lock_);
    endedAt_ = shown_.load() + 1;
    return code;
  }
}

RunPlayer::Frame RunPlayer::atScanOut(const pc::Snapshot& snapshot) {
  const int64_t refresh = snapshot.refresh;
  Frame frame = Frame::shown;
  std::vector<BiosKey> live;
  std::lock_guard<std::mutex> guard(lock_);
  // A pass with a seek on its way is over: what it would show now (the pacer
  // let it on to this line 0) is not the run's any more.
  if (seekPending_.load()) return Frame::hidden;
  if (catchingUp_) {
    if (refresh < target_) {
      for (; nextKey_ < run_.keys.size() && run_.keys[nextKey_].refresh <= refresh; ++nextKey_) {
        pc::typeKey(run_.keys[nextKey_].key.character, run_.keys[nextKey_].key.scan);
      }
      return Frame::hidden;
    }
    // Heard from this refresh's line 0 on: what was rendered before it is the
    // chip's past.
    catchingUp_ = false;
    pc::flushSound();
    pc::setSoundSink(sound_);
    frame = Frame::arrived;
  }
  live.swap(typed_);
  bool dropped = false;
  if (!live.empty() && (nextKey_ < run_.keys.size() || run_.end)) {
    run_.keys.resize(nextKey_);
    run_.end.reset();
    endedAt_.reset();
    dropped = true;
  }
  for (; nextKey_ < run_.keys.size() && run_.keys[nextKey_].refresh <= refresh; ++nextKey_) {
    pc::typeKey(run_.keys[nextKey_].key.character, run_.keys[nextKey_].key.scan);
  }
  for (const BiosKey& key : live) {
    // A key the full buffer drops is not part of the run: a replay drops it too.
    if (!pc::typeKey(key.character, key.scan)) continue;
    run_.keys.push_back(RunKey{refresh, key});
    ++nextKey_;
    if (listener_) listener_->keyAdded(run_, dropped);
    dropped = false;
  }
  shown_.store(refresh);
  // A run that was cut short ends where it was cut, as its replay does.
  if (run_.end && refresh + 1 >= *run_.end) pc::requestPowerOff();
  return frame;
}

void RunPlayer::handOver(BiosKey key) {
  std::lock_guard<std::mutex> guard(lock_);
  typed_.push_back(key);
}

void RunPlayer::seek(int64_t refresh) {
  std::lock_guard<std::mutex> guard(lock_);
  // Past a known end there is nothing to show: its last refresh instead.
  const std::optional<int64_t> last = run_.end ? run_.end : endedAt_;
  if (last) refresh = std::min(refresh, *last - 1);
  pendingTarget_ = std::max<int64_t>(refresh, 0);
  seekPending_.store(true);
  pc::requestPowerOff();
}

void RunPlayer::load(Run run) {
  std::lock_guard<std::mutex> guard(lock_);
  run_ = std::move(run);
  typed_.clear();
  endedAt_.reset();
  pendingTarget_ = 0;
  seekPending_.store(true);
  pc::requestPowerOff();
}

void RunPlayer::stop() {
  stopped_.store(true);
  pc::requestPowerOff();
}

int64_t RunPlayer::position() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (seekPending_.load()) return pendingTarget_;
  return catchingUp_ ? target_ : shown_.load();
}

Run RunPlayer::run() const {
  std::lock_guard<std::mutex> guard(lock_);
  return run_;
}

std::optional<int64_t> RunPlayer::end() const {
  std::lock_guard<std::mutex> guard(lock_);
  return run_.end ? run_.end : endedAt_;
}

}  // namespace hosts
