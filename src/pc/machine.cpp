#include "pc/machine.h"

#include <algorithm>
#include <vector>

#include "pc/pc.h"
#include "pc/state.h"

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
    chip().generate(buffer, n);
    m.sink->samples(buffer, n);
    m.samplesRendered += static_cast<int64_t>(n);
  }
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
  chip().reset();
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
      chip().generate(out, n);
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
