#include "pc/machine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace detail {

OLDINTRO_MACHINE_CONSTINIT MachineState machineState;
constinit std::atomic<bool> powerOffRequested{false};

void updateNextEvent() {
  MachineState& m = machine();
  Nanos next = refreshStart(m.nextScanRefresh);
  if (m.config.ticksOnMainClock) next = std::min(next, tickTime(m.nextTick));
  m.nextEvent = next;
}

namespace {

// The sound card's output is AC-coupled: a silent chip leaves a few steps of
// offset (each idle operator gives -1 or 0), and a song cut off leaves its
// last value; the coupling lets both go, so that a sound that ends does not
// end on a step. A first-order high-pass at about 10 Hz, far below the music.
struct OutputCoupling {
  static constexpr double keep = 1.0 - 2.0 * 3.141592653589793 * 10.0 / static_cast<double>(chipRate);
  double lastIn = 0, lastOut = 0;
  void apply(int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      lastOut = samples[i] - lastIn + keep * lastOut;
      lastIn = samples[i];
      samples[i] = static_cast<int16_t>(std::clamp<long>(roundHalfAway(lastOut), -32768, 32767));
    }
  }
};
OutputCoupling coupling;

// A main-clock tick that fell due inside an InterruptsOff scope (the PIC
// keeps one request until sti).
bool tickHeld = false;

void scanOut(int64_t refresh) {
  MachineState& m = machine();
  if (m.mode != 0x13 || m.graphicsBase < 0 || refresh < m.graphicsBase) return;
  Snapshot snapshot{refresh - m.graphicsBase, refreshStart(refresh), videoMemory, dacState()};
  m.host->scanOut(snapshot);
}

}  // namespace

void advanceThroughEvents(Nanos target) {
  MachineState& m = machine();
  if (!m.exiting && powerOffFlag().load(std::memory_order_relaxed)) {
    m.exiting = true;
    throw ProcessExit{0};
  }
  for (;;) {
    const Nanos event = nextEventTime();
    if (event > target) break;
    // The host may hold the clock back to real time, or move it on; not
    // while interrupts are off, which would stall the audio thread's ticks.
    const bool unpaced = m.exiting || interruptsHeldOff();
    target = std::max(target, unpaced ? event : m.host->pace(event));
    m.clock = event;
    if (event == refreshStart(m.nextScanRefresh)) {
      ++m.nextScanRefresh;
      updateNextEvent();
      scanOut(m.nextScanRefresh - 1);
    } else {
      renderSoundUntil(event);
      ++m.nextTick;
      updateNextEvent();
      if (interruptsHeldOff()) {
        tickHeld = true;
      } else {
        dispatchTimerTick();
      }
    }
  }
  if (target > m.clock) {
    m.clock = (m.exiting || interruptsHeldOff()) ? target : std::max(target, m.host->pace(target));
  }
}

void deliverHeldTick() {
  if (!tickHeld) return;
  tickHeld = false;
  renderSoundUntil(machine().clock);
  dispatchTimerTick();
}

void renderSoundUntil(Nanos t) {
  MachineState& m = machine();
  if (!m.sink || !m.config.ticksOnMainClock) return;
  const int64_t end = samplesBefore(t);
  int16_t buffer[4096];
  while (m.samplesRendered < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - m.samplesRendered, 4096));
    cardOutput(buffer, n);
    m.sink->samples(buffer, n);
    m.samplesRendered += static_cast<int64_t>(n);
  }
}

void cardOutput(int16_t* out, size_t count) {
  chip().generate(out, count);
  coupling.apply(out, count);
}

}  // namespace detail

using detail::machine;

void powerOn(Host& host, const MachineConfig& config) {
  detail::MachineState& m = machine();
  m = detail::MachineState{};
  m.host = &host;
  m.config = config;
  detail::updateNextEvent();
  detail::powerOffFlag().store(false);
  detail::tickHeld = false;
  detail::resetVga();
  detail::resetKeyboard();
  detail::resetInterrupts();
  detail::resetDos();
  detail::resetPlayer();
  chip().reset();
  detail::resetChipRegisters();
  detail::coupling = {};
}

int run(const std::function<void()>& program) {
  try {
    program();
  } catch (const ProcessExit& exit) {
    return exit.code;
  }
  return 0;
}

void requestPowerOff() { detail::powerOffFlag().store(true); }

Nanos now() { return machine().clock; }
uint8_t videoMode() { return machine().mode; }

void setSoundSink(SoundSink* sink) {
  detail::MachineState& m = machine();
  m.sink = sink;
  m.samplesRendered = samplesBefore(m.clock);
}

void flushSound() { detail::renderSoundUntil(machine().clock); }

Nanos finishSound(Nanos until, Nanos quiet, Nanos limit) {
  detail::MachineState& m = machine();
  until = std::max(until, m.clock);
  detail::renderSoundUntil(until);
  m.clock = until;
  if (!m.sink || !m.config.ticksOnMainClock) return until;
  // Straight to the chip: no program is left to pay for port accesses. The
  // notes keep their pitch as they die away.
  constexpr uint8_t operators[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                                     0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  for (uint8_t op : operators) {
    const auto reg = static_cast<uint8_t>(0x80 + op);
    chip().write(reg, static_cast<uint8_t>(detail::chipRegister(reg) | 0x0F));
  }
  chip().write(0xBD, static_cast<uint8_t>(detail::chipRegister(0xBD) & 0xE0));
  for (uint8_t channel = 0; channel < 9; ++channel) {
    const auto reg = static_cast<uint8_t>(0xB0 + channel);
    chip().write(reg, static_cast<uint8_t>(detail::chipRegister(reg) & ~0x20));
  }

  // The fastest release is over in about 2 ms. Then the pitches go to 0 as
  // well: an idle operator whose phase still turns would buzz at the last
  // bit; stopped, it leaves an offset that the output's coupling lets go.
  const Nanos released = until + 5'000'000;
  const int64_t quietSamples = samplesBefore(quiet);
  const int64_t last = samplesBefore(until + limit);
  int64_t quietRun = 0;
  bool stopped = false;
  int16_t buffer[64];
  while (quietRun < quietSamples && m.samplesRendered < last) {
    if (!stopped && sampleTime(m.samplesRendered) >= released) {
      for (uint8_t channel = 0; channel < 9; ++channel) {
        chip().write(static_cast<uint8_t>(0xA0 + channel), 0x00);
        chip().write(static_cast<uint8_t>(0xB0 + channel), 0x00);
      }
      stopped = true;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(64, last - m.samplesRendered));
    detail::cardOutput(buffer, n);
    for (size_t i = 0; i < n; ++i) quietRun = (stopped && buffer[i] > -2 && buffer[i] < 2) ? quietRun + 1 : 0;
    m.sink->samples(buffer, n);
    m.samplesRendered += static_cast<int64_t>(n);
  }
  return sampleTime(m.samplesRendered);
}

void runAudio(int16_t* out, size_t count) {
  // The audio thread keeps its own position: ticks fall on their exact sample.
  std::lock_guard<std::recursive_mutex> interruptsOff(detail::interruptLock());
  detail::MachineState& m = machine();
  int64_t& position = m.audioPosition;
  int64_t& tick = m.audioTick;
  while (count > 0) {
    const int64_t tickSample = samplesBefore(tickTime(tick));
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), tickSample - position));
    if (n > 0) {
      detail::cardOutput(out, n);
      out += n;
      count -= n;
      position += static_cast<int64_t>(n);
    }
    if (position == tickSample) {
      ++tick;
      detail::dispatchTimerTick();
    }
  }
}

void exitProcess(int code) { throw ProcessExit{code}; }

}  // namespace pc
