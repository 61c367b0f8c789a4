#pragma once
// A host to copy when adding one: the intro run in real time on the core the
// window and the page share (src/hosts/realtime/), with what a host supplies
// and nothing more: its clock, where the frames go, where the sound goes,
// and where keys come from. tests/template_host_test.cpp runs it, so that it
// stays a host that works. A host that renders offline needs no core: it
// implements pc::Host itself (pace returns its target), as the capture does.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/realtime/realtime_run.h"
#include "pc/machine.h"

namespace template_host {

// 1. The clock: the platform's monotonic clock, and its way of sleeping. The
// core reads it once a refresh and sleeps on it at most once.
class SteadyClock final : public hosts::RealClock {
 public:
  pc::Nanos now() override;
  void sleepFor(pc::Nanos duration) override;
};

// 2. Where the frames go. Called on the intro's flow at each line 0, after
// the refresh's keys were typed: copy out what you keep (the snapshot's bytes
// live only during the call), and show it on your own thread.
class Frames final : public hosts::RealtimeFrames {
 public:
  void frame(const pc::Snapshot& snapshot) override;
  void modeChanged(uint8_t mode) override { pictureWanted_.store(mode == 0x13); }

  // Your showing thread: the latest frame, if there is a new one.
  bool takeLatest(std::vector<uint8_t>& pixels, std::vector<uint8_t>& dac, int64_t& refresh);
  bool pictureWanted() const { return pictureWanted_.load(); }

 private:
  std::mutex lock_;
  std::vector<uint8_t> pixels_, dac_;
  int64_t refresh_ = -1;
  bool fresh_ = false;
  std::atomic<bool> pictureWanted_{false};
};

// 3. Where the sound goes: the samples of the intro's clock, a refresh's
// worth at each line 0, for your device to play a lead behind. (A device
// that reports how far it has played gives the core its clock too:
// Pacer::followSound.)
class Sound final : public pc::SoundSink {
 public:
  void samples(const int16_t* data, size_t count) override;
  int64_t received() const { return received_.load(); }

 private:
  std::atomic<int64_t> received_{0};
};

// 4. The host: the run started on the intro's flow, keys and the end from
// your event thread.
class TemplateHost {
 public:
  TemplateHost(hosts::RealClock& clock, std::optional<uint64_t> seed, std::vector<std::string> arguments);

  // On the intro's flow: runs `program` to its end and returns its exit code.
  int run(void (*program)());

  // From your event thread: a key for the intro (typed at the next line 0 and
  // kept in the run), and the end (a closed window: the intro stops at once).
  void key(hosts::BiosKey key) { run_.handOver(key); }
  void close();

  Frames& frames() { return frames_; }
  const Sound& sound() const { return sound_; }
  // The run as it stands: seed, arguments and keys, what a run file holds.
  hosts::Run kept() const { return run_.run(); }

 private:
  Frames frames_;
  Sound sound_;
  hosts::RealtimeRun run_;
  std::atomic<bool> closed_{false};
};

}  // namespace template_host
