#pragma once
// A run played as a player plays it: from power-on with the run's seed and
// arguments, its keys typed at line 0 of their refreshes, the keys typed
// meanwhile added to it; a pause, which stops the intro's clock; and a seek,
// which runs the machine from power-on again, unpaced and unheard, to the
// refresh asked for, and goes on from there. What is shown and heard from a
// refresh on is what a straight run of the same run shows and sounds there.
//
// A real-time host calls play() on its main flow and, from its pc::Host,
// atScanOut() at every scan-out and catchingUp() and holding() at every pace;
// the rest is for any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/runs/run_file.h"
#include "pc/machine.h"

namespace hosts {

class RunPlayer {
 public:
  explicit RunPlayer(Run run);

  // Runs `program` on `host` from power-on (seed and arguments the run's, the
  // rest from `config`), again from power-on at every seek, until a pass ends
  // by itself or is stopped; returns that pass's exit code. `sound` hears the
  // run as it is shown (none: nothing is rendered).
  int play(pc::Host& host, pc::MachineConfig config, void (*program)(), pc::SoundSink* sound);

  // What the host does with a scan-out. `arrived`: the first refresh shown
  // after a seek; the host's clock and sound device start again from here.
  enum class Frame { hidden, arrived, shown };
  // Types the run's keys due at this refresh, or, when keys were typed live
  // since the last refresh shown, the run's later keys are dropped and those
  // typed and added in their place.
  Frame atScanOut(const pc::Snapshot& snapshot);
  // True while a seek's pass runs to its refresh: the host's pace returns at once.
  bool catchingUp() const { return catchingUp_; }
  // True while paused and nothing (a seek, a stop) asks the main flow on:
  // the host's pace waits, and does not count the time waited.
  bool holding() const { return paused_.load() && !seekPending_.load() && !stopped_.load(); }
  // A seek or a stop asks the main flow on to its power-off.
  bool leaving() const { return seekPending_.load() || stopped_.load(); }

  // Any thread.
  void handOver(BiosKey key);
  void pause(bool on) { paused_.store(on); }
  bool paused() const { return paused_.load(); }
  // A refresh below 0 is 0.
  void seek(int64_t refresh);
  // Plays `run` in place of the run so far, from power-on, as a seek to 0 does.
  void load(Run run);
  // The pass ends at its next clock advance and play() returns.
  void stop();
  Run run() const;
  // The refresh shown last; -1 before the first.
  int64_t refresh() const { return shown_.load(); }
  // Where the run stands: the refresh a seek is on its way to, else the one shown last.
  int64_t position() const;
  // The run's end as far as it is known: its `end`, or where the intro ended by itself.
  std::optional<int64_t> end() const;

  // Each key added to the run as it is typed live, and, when keys were
  // dropped for it, the whole run as it now stands (main flow).
  struct Listener {
    virtual ~Listener() = default;
    virtual void keyAdded(const Run& run, bool laterKeysDropped) = 0;
  };
  void listen(Listener* listener) { listener_ = listener; }

  // Called on the main flow as each pass powers the machine on, the moment a
  // seek or a stop from another thread may meet the power-on: for the tests.
  void atPowerOn(std::function<void()> hook) { atPowerOn_ = std::move(hook); }

 private:
  struct Discard final : pc::SoundSink {
    void samples(const int16_t*, size_t) override {}
  };

  mutable std::mutex lock_;
  Run run_;                     // under lock_
  std::vector<BiosKey> typed_;  // live keys not yet handed over; under lock_
  int64_t pendingTarget_ = 0;   // under lock_
  std::optional<int64_t> endedAt_;  // under lock_
  std::atomic<bool> seekPending_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int64_t> shown_{-1};
  // Written by the main flow under lock_ (position() reads them from others).
  int64_t target_ = 0;
  bool catchingUp_ = false;
  // The main flow's own.
  size_t nextKey_ = 0;
  pc::SoundSink* sound_ = nullptr;
  Discard discard_;
  Listener* listener_ = nullptr;
  std::function<void()> atPowerOn_;
};

}  // namespace hosts
