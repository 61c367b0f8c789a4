#pragma once
// Internal to the PC stand-in: the machine's state that its devices share.
// The intro's own program-wide state is src/state/.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <version>

#include "pc/machine.h"

namespace pc::detail {

struct MachineState {
  Host* host = nullptr;
  MachineConfig config;
  Nanos clock = 0;
  int64_t nextScanRefresh = 1;     // power-on refresh whose line 0 is the next scan-out
  int64_t graphicsBase = -1;       // power-on refresh number of capture refresh 0
  int64_t nextTick = 1;            // next PIT tick on the main clock
  int64_t samplesRendered = 0;     // main-clock sound position
  int64_t audioPosition = 0;       // audio-thread sound position (realtime)
  int64_t audioTick = 1;           // next PIT tick on the audio thread
  SoundSink* sink = nullptr;
  uint8_t mode = 0x03;
  bool exiting = false;
  // The earlier of the next scan-out and the next main-clock tick, kept up to
  // date wherever either moves: every port access compares against it.
  Nanos nextEvent = refreshStart(1);
};

// Plain globals, so that the many accesses of every port write cost a load.
// Constant-initialised where the library's vector and string allow it
// (emscripten's libc++ does not yet).
#if defined(__cpp_lib_constexpr_vector) && defined(__cpp_lib_constexpr_string)
#define OLDINTRO_MACHINE_CONSTINIT constinit
#else
#define OLDINTRO_MACHINE_CONSTINIT
#endif
extern OLDINTRO_MACHINE_CONSTINIT MachineState machineState;
extern constinit std::atomic<bool> powerOffRequested;
inline MachineState& machine() { return machineState; }
inline std::atomic<bool>& powerOffFlag() { return powerOffRequested; }

// Interrupt machinery. The depths are per thread: in the realtime host the
// ticks run on the audio thread.
extern constinit thread_local int interruptDepth;  // handlers running
extern constinit thread_local int heldOffDepth;    // open InterruptsOff scopes
std::recursive_mutex& interruptLock();
inline bool inInterrupt() { return interruptDepth > 0; }
inline bool interruptsHeldOff() { return heldOffDepth > 0; }
void dispatchTimerTick();

// Moves the main flow's clock to `target`, firing scan-outs and ticks on the
// way. Nearly every advance is a port access that crosses no event and leaves
// only the host's pace to ask: that case is handled here, the rest by
// advanceThroughEvents.
void advanceThroughEvents(Nanos target);
inline void advanceTo(Nanos target) {
  MachineState& m = machine();
  if (target >= m.nextEvent || m.exiting || interruptsHeldOff() ||
      powerOffFlag().load(std::memory_order_relaxed)) {
    advanceThroughEvents(target);
  } else if (target > m.clock) {
    m.clock = std::max(target, m.host->pace(target));
  }
}
inline void charge(Nanos cost) { advanceTo(machine().clock + cost); }
inline Nanos nextEventTime() { return machine().nextEvent; }
// Recomputes nextEvent after the next scan-out or tick has moved.
void updateNextEvent();
void resetInterrupts();

// Devices, reset at power-on.
void resetVga();
void resetKeyboard();
void resetDos();
void resetPlayer();
void vgaPortWrite(uint16_t port, uint8_t value);
uint8_t vgaPortRead(uint16_t port);
const uint8_t* dacState();
void renderSoundUntil(Nanos t);
// The chip's samples as the card puts them out.
void cardOutput(int16_t* out, size_t count);
// The last value the ports wrote into a chip register.
uint8_t chipRegister(uint8_t reg);
void resetChipRegisters();
// std::lround's rounding, half away from zero, without a library call at
// each of the card's samples (exact while |x| < 2^52).
inline long roundHalfAway(double x) {
  const long towardZero = static_cast<long>(x);
  const double rest = x - static_cast<double>(towardZero);
  return towardZero + (rest >= 0.5) - (rest <= -0.5);
}
// The two cores alone, as an OPL3 takes register 1 and the waveforms: makeChip
// puts the OPL2's waveform select enable in front of either.
std::unique_ptr<Opl2> makeOwnOpl2();
std::unique_ptr<Opl2> makeNukedOpl2();

}  // namespace pc::detail
