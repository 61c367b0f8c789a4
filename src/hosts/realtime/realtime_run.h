#pragma once
// What the window and the page share: a run of the intro in real time. The
// core is the machine's host; the real host supplies only its clock, where
// the frames go, its sound device's clock and its keys.
//
//   RealtimeRun run(clock, frames, seedOrClock(options.seed), arguments);
//   run.recordTo(&writer);              // optional: the run as it goes on
//   run.play(program, run.machineConfig(), &sink, &device);   // the intro's flow
//   ... another thread: run.handOver(key); run.pause(true); run.seek(n); run.stop();
//
// A pause stops the intro's clock; a seek runs the machine from power-on
// again, unpaced and unheard, to the refresh asked for (see RunPlayer). A
// paused run, its run file and its replay are the run as if never paused.
//
// Threads: the machine calls pace, scanOut and videoModeChanged on the
// intro's flow; handOver, pause, seek, stop, run(), refreshesShown() and
// endCutShort() may come from any thread.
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
#include "hosts/runs/run_player.h"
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
  // A key typed after a seek replaced the run's later keys: the run as it now stands.
  virtual void replaced(const Run& run) = 0;
};

// The sound device as a player drives it.
class PlayerSound {
 public:
  virtual ~PlayerSound() = default;
  // Silence while paused; what it holds plays on afterwards.
  virtual void pause(bool on) = 0;
  // After a seek: the next sample it gets is the run's at `time`.
  virtual void restartAt(pc::Nanos time) = 0;
};

class RealtimeRun final : public pc::Host, RunPlayer::Listener {
 public:
  RealtimeRun(RealClock& clock, RealtimeFrames& frames, uint64_t seed, std::vector<std::string> arguments);

  // The machine's configuration for this run: its seed and arguments.
  pc::MachineConfig machineConfig() const;
  // The intro's flow: runs `program` from power-on, again at every seek,
  // until it ends or is stopped; returns its exit code. `sink` takes the
  // sound heard, `device` (may be nullptr) is paused and restarted with the run.
  int play(void (*program)(), const pc::MachineConfig& config, pc::SoundSink* sink, PlayerSound* device);
  uint64_t seed() const { return player_.run().seed; }
  Pacer& pacer() { return pacer_; }
  // Before the intro's flow starts; nullptr: not recorded.
  void recordTo(RunWriter* writer) { writer_ = writer; }

  // A key for the intro. It enters the keyboard buffer at the next refresh's
  // line 0, where a capture's scripted key enters, so that the run replays
  // exactly; a key the full buffer drops is not in the run.
  void handOver(BiosKey key);
  // The run is ending: the clock is held back no more.
  void stop() {
    pacer_.stop();
    player_.stop();
  }
  void pause(bool on);
  bool paused() const { return player_.paused(); }
  void seek(int64_t refresh) { player_.seek(refresh); }
  // Plays another run from power-on (the page's shared link or run file).
  void load(Run run) { player_.load(std::move(run)); }
  // Where the run stands: the refresh shown last, or the one a seek is on its way to.
  int64_t position() const { return player_.position(); }
  // The run's end as far as it is known (see RunPlayer::end).
  std::optional<int64_t> end() const { return player_.end(); }

  // The run so far: seed, arguments and the keys typed.
  Run run() const;
  int64_t refreshesShown() const { return refreshesShown_.load(); }
  // The run was cut short (a close, a signal, the display gone): its end goes
  // to the writer, once, and nothing after it.
  void endCutShort();

  pc::Nanos pace(pc::Nanos target) override;
  void scanOut(const pc::Snapshot& snapshot) override;
  void videoModeChanged(uint8_t mode) override { frames_.modeChanged(mode); }

 private:
  void keyAdded(const Run& run, bool laterKeysDropped) override;

  Pacer pacer_;
  RealtimeFrames& frames_;
  RunPlayer player_;              // the keys, the run so far, pause and seek
  std::atomic<PlayerSound*> device_{nullptr};  // set as the flow starts; paused from any thread
  mutable std::mutex runLock_;
  std::optional<int64_t> cutShortAt_;  // under runLock_
  RunWriter* writer_ = nullptr;   // under runLock_ once the flow runs
  std::atomic<int64_t> refreshesShown_{0};
};

}  // namespace hosts
