// The HSC player: AdPlug's HSC replayer behind the player's own calling
// contract, writing the chip through its two ports only.
#include "pc/hsc_player.h"

#include <adplug/hsc.h>
#include <binstr.h>

#include <cstring>
#include <new>
#include <string>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace {

constexpr size_t headerBytes = 0x600 + 0x33;  // instruments, then the order list
constexpr size_t patternBytes = 0x480;
constexpr size_t smallestModule = headerBytes + patternBytes;
constexpr size_t largestModule = headerBytes + 50 * patternBytes;

constexpr uint8_t operatorOffsets[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                         0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

void writeRegister(uint8_t reg, uint8_t value) {
  outPort(0x388, reg);
  outPort(0x389, value);
}

// Quietest level and fastest release on every operator, then every key off,
// the rhythm section's too: a note dies out within a few milliseconds.
void silenceChip() {
  for (uint8_t op : operatorOffsets) writeRegister(0x40 + op, 0x3F);
  for (uint8_t op : operatorOffsets) writeRegister(0x80 + op, 0xFF);
  writeRegister(0xBD, 0x00);
  for (uint8_t channel = 0; channel < 9; ++channel) writeRegister(0xB0 + channel, 0x00);
}

// The power-on state as far as the ports can set it. Level and release stay
// as silenceChip leaves them: a release rate of 0 would hold a fading note.
void resetChip() {
  silenceChip();
  writeRegister(0x01, 0x00);
  writeRegister(0x02, 0x00);
  writeRegister(0x03, 0x00);
  writeRegister(0x04, 0x60);  // both timers masked
  writeRegister(0x04, 0x80);  // timer flags cleared
  writeRegister(0x08, 0x00);
  for (uint8_t op : operatorOffsets) {
    writeRegister(0x20 + op, 0x00);
    writeRegister(0x60 + op, 0x00);
    writeRegister(0xE0 + op, 0x00);
  }
  for (uint8_t channel = 0; channel < 9; ++channel) {
    writeRegister(0xA0 + channel, 0x00);
    writeRegister(0xC0 + channel, 0x00);
  }
}

// The chip as AdPlug's replayer drives it.
class PortChip final : public Copl {
 public:
  void write(int reg, int val) override { writeRegister(static_cast<uint8_t>(reg), static_cast<uint8_t>(val)); }
  void init() override { resetChip(); }
};

// The module's bytes as the replayer's input file, ending where the module ends.
class ModuleBytes final : public CFileProvider {
 public:
  ModuleBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  binistream* open(std::string) const override {
    auto* stream = new binisstream(const_cast<uint8_t*>(data_), size_);  // only ever read
    stream->setFlag(binio::BigEndian, false);
    stream->setFlag(binio::FloatIEEE);
    return stream;
  }
  void close(binistream* stream) const override { delete stream; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class Replayer final : public ChscPlayer {
 public:
  explicit Replayer(Copl* chip) : ChscPlayer(chip) {}

  // The replayer takes the entry after the wrap to entry 0, or after a jump,
  // as a pattern number without looking again: entry 0 and every jump target
  // of the list must be patterns. (It has already turned entries naming
  // missing patterns into end markers.)
  bool orderListPlayable() const {
    if (song[0] & 0x80) return false;
    for (int i = 0; i < 50 && song[i] < 0xB2; ++i) {
      if ((song[i] & 0x80) && (song[song[i] & 0x7F] & 0x80)) return false;
    }
    return true;
  }
};

PortChip portChip;
alignas(Replayer) unsigned char replayerStorage[sizeof(Replayer)];
Replayer* replayer = nullptr;

// Every start begins from the same zeroed state, whatever the last song left.
Replayer& freshReplayer() {
  if (replayer) replayer->~Replayer();
  std::memset(replayerStorage, 0, sizeof replayerStorage);
  replayer = new (replayerStorage) Replayer(&portChip);
  return *replayer;
}

// The player's own variables. Changed only with interrupts off.
struct State {
  bool playing = false;
  uint8_t pollMode = 0;
  uint8_t chainTimer = 0;
  InterruptHandler saved = nullptr;
  const uint8_t* module = nullptr;
  uint64_t ticks = 0;
};
State state;

void playTick() {
  replayer->update();  // loops by itself: the end of the order list goes on at entry 0
  ++state.ticks;
}

void tickHandler() {
  if (state.pollMode == 0) playTick();
  if (state.chainTimer != 0) state.saved();
}

void stop() {
  if (!state.playing) return;
  // The chip first: a run cut short here leaves a song that a second stop ends.
  silenceChip();
  setVector(timerTickVector, state.saved);
  state.playing = false;
}

void start(const PlayerCall& call) {
  stop();
  state.module = nullptr;
  state.ticks = 0;
  Replayer& song = freshReplayer();
  const bool fits = call.module && call.moduleSize >= smallestModule && call.moduleSize <= largestModule;
  // Loading rewinds: the chip is reset, register 1 enables the waveforms and
  // channel i gets instrument i.
  if (!fits || !song.load("module.hsc", ModuleBytes(call.module, call.moduleSize)) || !song.orderListPlayable()) {
    resetChip();
    return;
  }
  state.pollMode = call.pollMode;
  state.chainTimer = call.chainTimer;
  state.module = call.module;
  state.saved = getVector(timerTickVector);
  setVector(timerTickVector, tickHandler);
  state.playing = true;
  // The first row sounds now, not up to a tick later.
  if (state.pollMode == 0) playTick();
}

}  // namespace

namespace detail {
// Power-on: no song, whatever the last run left playing (its vector is the
// BIOS's again by then).
void resetPlayer() { state = State{}; }
}  // namespace detail

void hscPlayer(const PlayerCall& call) {
  InterruptsOff cli;  // the tick handler shares the player's variables and the chip
  switch (call.function) {
    case PlayerCall::start: start(call); break;
    case PlayerCall::poll:
      if (state.playing && state.pollMode != 0) playTick();
      break;
    case PlayerCall::stop: stop(); break;
    default: break;
  }
}

PlayerStatus hscPlayerStatus() {
  InterruptsOff cli;
  PlayerStatus status;
  status.playing = state.playing;
  status.module = state.module;
  status.ticks = state.ticks;
  if (state.playing) {
    status.orderEntry = replayer->getorder();
    status.row = replayer->getrow();
  }
  return status;
}

}  // namespace pc
