#pragma once
// What the window and the page share: a run of the intro in real time. The
// core is the machine's host; the real host supplies only its clock, where
// the frames go, its sound device's clock and its keys.
//
//   RealtimeRun run(clock, frames, seedOrClock(options.seed), arguments);
//   run.recordTo(&writer);              // optional: the run as it goes on
//   pc::powerOn(run, run.machineConfig());
//   ... another thread: run.handOver(key); run.stop();
//
// Threads: the machine calls pace, scanOut and videoModeChanged on the
// intro's flow; handOver, stop, run(), refreshesShown() and endCutShort() may
// come from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/realtime/pacer.h"
#include "hosts/realtime/run_seed.h"
#include "hosts/runs/run_file.h"
#include "pc/machine.h"

namespace hosts {

// Where the host shows the run: called on the intro's flow.
class RealtimeFrames {
 public:
  virtual ~RealtimeFrames() = default;
  // A scan-out, after its keys were typed and the sound up to it flushed.
  virtual void frame(const pc::Snapshot& snapshot) = 0;
  virtual void modeChanged(uint8_t /*mode*/) {}
};

// Where the run goes as it is made (the window's run file). A writer that
// fails says so itself, once, and the run goes on.
class RunWriter {
 public:
  virtual ~RunWriter() = default;
  virtual void key(const RunKey& key) = 0;
  // The run was cut short after `refreshes` refreshes.
  virtual void end(int64_t refreshes) = 0;
};

class RealtimeRun final : public pc::Host {
 public:
  RealtimeRun(RealClock& clock, RealtimeFrames& frames, uint64_t seed, std::vector<std::string> arguments);

  // The machine's configuration for this run: its seed and arguments.
  pc::MachineConfig machineConfig() const;
  uint64_t seed() const { return seed_; }
  Pacer& pacer() { return pacer_; }
  // Before the intro's flow starts; nullptr: not recorded.
  void recordTo(RunWriter* writer) { writer_ = writer; }

  // A key for the intro. It enters the keyboard buffer at the next refresh's
  // line 0, where a capture's scripted key enters, so that the run replays
  // exactly; a key the full buffer drops is not in the run.
  void handOver(BiosKey key);
  // The run is ending: the clock is held back no more.
  void stop() { pacer_.stop(); }
  bool stopping() const { return pacer_.stopped(); }

  // The run so far: seed, arguments and the keys typed.
  Run run() const;
  int64_t refreshesShown() const { return refreshesShown_.load(); }
  // The run was cut short (a close, a signal, the display gone): its end goes
  // to the writer, once, and nothing after it.
  void endCutShort();

  pc::Nanos pace(pc::Nanos target) override { return pacer_.pace(target); }
  void scanOut(const pc::Snapshot& snapshot) override;
  void videoModeChanged(uint8_t mode) override { frames_.modeChanged(mode); }

 private:
  Pacer pacer_;
  RealtimeFrames& frames_;
  uint64_t seed_;
  std::mutex keyLock_;
  std::vector<BiosKey> waiting_;  // under keyLock_
  mutable std::mutex runLock_;
  Run run_;                       // under runLock_
  RunWriter* writer_ = nullptr;   // under runLock_ once the flow runs
  std::atomic<int64_t> refreshesShown_{0};
};

}  // namespace hosts
