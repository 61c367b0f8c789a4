#pragma once
// The offline host: the virtual clock alone, scripted keys, and sinks for
// frames and sound. A run is as fast as the CPU allows and repeats exactly.
#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace hosts {

struct ScriptedKey {
  int64_t refresh;  // enters the buffer as the clock crosses line 0 of this refresh
  uint8_t character;
  uint8_t scan;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void frame(const pc::Snapshot& snapshot) = 0;
};

class OfflineHost final : public pc::Host, public pc::SoundSink {
 public:
  void addKey(const ScriptedKey& key);
  void setRefreshLimit(int64_t refreshes) { refreshLimit_ = refreshes; }
  void addFrameSink(FrameSink* sink) { frameSinks_.push_back(sink); }
  void addSoundSink(pc::SoundSink* sink) { soundSinks_.push_back(sink); }
  bool wantsSound() const { return !soundSinks_.empty(); }

  int64_t refreshesSeen() const { return refreshesSeen_; }

  // After the run: the sound to the end of the last refresh shown, then the
  // chip's release until it is silent, so that no output ends on a click.
  void finishSound();

  void scanOut(const pc::Snapshot& snapshot) override;
  // Sound from the machine; what precedes refresh 0 is dropped so that the
  // sound starts with the first frame.
  void samples(const int16_t* data, size_t count) override;

 private:
  std::vector<ScriptedKey> keys_;  // sorted by refresh
  size_t nextKey_ = 0;
  std::vector<FrameSink*> frameSinks_;
  std::vector<pc::SoundSink*> soundSinks_;
  int64_t refreshLimit_ = -1;
  int64_t refreshesSeen_ = 0;
  pc::Nanos lastScanOut_ = -1;
  int64_t firstSample_ = -1;  // sample index of refresh 0
  int64_t samplePosition_ = 0;
};

}  // namespace hosts
