#pragma once
// The PC as a host drives it: power on with a configuration, run a program
// on the virtual clock, and receive what the machine puts out.
//
// The contract between the machine and a host:
// - One thread, the intro's flow (the one that calls run), runs the program
//   and with it every call of Host: pace, scanOut and videoModeChanged come
//   from inside the program's own calls (a port access, a block copy, a mode
//   set), one at a time, never from a timer tick's handler and never while
//   the program holds interrupts off.
// - From inside them a host may call back into the machine's host side:
//   now, videoMode, typeKey, flushSound, requestPowerOff. Not into the
//   program's side (pc/pc.h): that would move the clock from within its own
//   advance.
// - Other threads may call requestPowerOff, typeKey (the buffer has a lock
//   of its own; a host that keeps its runs replayable types at scanOut
//   instead, as the real-time core and the capture do) and runAudio (one
//   audio thread, with ticksOnMainClock off).
// - With ticksOnMainClock on and a sound sink set, samples are rendered as
//   the clock crosses each timer tick (18.2 a second) and at flushSound: a
//   host that plays them live calls flushSound at every scanOut, so that a
//   refresh's sound leaves with its picture, and every host calls it when
//   the run is over, so that the last samples are not left behind.
//
// A new host copies tests/support/template_host.h: the machine's host calls
// with what each must do, the run started and ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"

namespace pc {

inline constexpr size_t dacBytes = 768;
inline constexpr size_t screenBytes = 64000;

// The picture of one refresh, as the clock crosses its line 0.
struct Snapshot {
  int64_t refresh;        // counted from the first scan-out after the mode set to 0x13
  Nanos time;             // virtual time of line 0
  const uint8_t* pixels;  // 64,000 palette indices
  const uint8_t* dac;     // 768 six-bit components
};

// Where audio samples go (mono, 16-bit, at chipRate).
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  virtual void samples(const int16_t* data, size_t count) = 0;
};

// What a host supplies: how time passes, where frames go, mode changes. All
// three on the intro's flow (see the contract above).
class Host {
 public:
  virtual ~Host() = default;
  // Called before the clock moves to `target` (at every port access, and at
  // each line 0 and timer tick on the way). Returns the time the clock is to
  // stand at: `target`, or later if the real clock has run ahead. A real-time
  // host blocks here until the real clock allows `target`.
  virtual Nanos pace(Nanos target) { return target; }
  // A scan-out while mode 0x13 is on, the clock standing at its line 0; the
  // snapshot's bytes are valid during the call only. Keys for this refresh
  // are typed here.
  virtual void scanOut(const Snapshot&) {}
  // After a mode set (0x13: the picture; 3: text, the intro has left the screen).
  virtual void videoModeChanged(uint8_t /*mode*/) {}
};

struct MachineConfig {
  std::vector<std::string> arguments;  // the intro's own command line
  size_t heapBytes = 600 * 1024;       // free conventional memory
  uint64_t seed = 0;                   // mixed into every seedRandom
  bool ticksOnMainClock = true;        // false: the host calls runAudio
};

// The exception that unwinds the main flow at exitProcess or power-off.
struct ProcessExit {
  int code;
};

void powerOn(Host& host, const MachineConfig& config);
// Runs the program until it calls exitProcess; returns the exit code.
int run(const std::function<void()>& program);
// From any thread: the next clock advance of the main flow ends the process
// with exit code 0 (the window was closed).
void requestPowerOff();

Nanos now();
uint8_t videoMode();

// Keys typed by the host: a character code and a scan code (BIOS buffer).
// Returns false when the buffer was full and the key was dropped.
bool typeKey(uint8_t character, uint8_t scanCode);
inline constexpr uint8_t ctrlBreakScanCode = 0x46;  // typed with character 3, like Ctrl-C

// Sound. Offline: samples are rendered on the virtual clock into `sink`
// (none: nothing is rendered). Realtime: the audio thread calls runAudio,
// which runs the timer ticks at their sample and renders the chip.
void setSoundSink(SoundSink* sink);
void runAudio(int16_t* out, size_t count);
// Renders the sound up to the clock's present (at the end of a run).
void flushSound();
// The sound's end after a run, when the program is no more: the chip sounds
// on as it stands until `until`, then lets go of every note still held (keys
// off at the fastest release, as a player's stop leaves it) and rings out
// until it has been silent (|sample| < 2) for `quiet`, but for no longer
// than `limit` after `until`. Returns the time the sound ends at.
Nanos finishSound(Nanos until, Nanos quiet, Nanos limit);

// The OPL2 behind ports 0x388/0x389, as the machine drives it.
class Opl2 {
 public:
  virtual ~Opl2() = default;
  virtual void reset() = 0;
  virtual void write(uint8_t reg, uint8_t value) = 0;
  virtual void generate(int16_t* out, size_t count) = 0;
};
Opl2& chip();

// Which core computes the chip: the project's own (the default), or Nuked
// OPL3 through libadplug, the reference it gives the same samples as.
enum class ChipCore { own, nuked };
std::unique_ptr<Opl2> makeChip(ChipCore core);
// The machine's chip from now on; before powerOn, never while sound runs.
void selectChip(ChipCore core);
// The core by its name on a command line, "own" or "nuked"; nullopt for any other.
std::optional<ChipCore> chipCoreNamed(std::string_view name);
// What a command line's --chip says when its value is neither.
inline constexpr const char* chipChoices = "own (the project's core, the default) or nuked (the reference)";
void installChip(std::unique_ptr<Opl2> chip);

// Tests: sees every write to the chip's ports 0x388/0x389, in order, on the
// thread that makes it (nullptr: none).
using ChipPortObserver = void (*)(uint16_t port, uint8_t value);
void setChipPortObserver(ChipPortObserver observer);

}  // namespace pc

namespace pc {
// Free conventional memory for the heap: OLDINTRO_CONVENTIONAL_MEMORY (bytes,
// 0 to 655360) when set, otherwise the default. A machine with little memory
// shows how the program meets a heap overflow. Any other value is refused
// with std::invalid_argument naming the variable.
size_t conventionalMemoryFromEnvironment(size_t fallback);
}  // namespace pc
