// Interrupt vectors, the timer tick and "interrupts off".
#include <mutex>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace detail {
namespace {

void defaultHandler() {}  // the BIOS's own 1Ch handler: a bare iret

InterruptHandler vectors[256];

}  // namespace

constinit thread_local int interruptDepth = 0;
constinit thread_local int heldOffDepth = 0;

std::recursive_mutex& interruptLock() {
  static std::recursive_mutex lock;
  return lock;
}

void deliverHeldTick();  // machine.cpp

void resetInterrupts() {
  std::lock_guard<std::recursive_mutex> guard(interruptLock());
  for (auto& v : vectors) v = defaultHandler;
  interruptDepth = 0;
}

void dispatchTimerTick() {
  std::lock_guard<std::recursive_mutex> guard(interruptLock());
  ++interruptDepth;
  vectors[timerTickVector]();
  --interruptDepth;
}

}  // namespace detail

InterruptHandler getVector(uint8_t number) {
  std::lock_guard<std::recursive_mutex> guard(detail::interruptLock());
  return detail::vectors[number];
}

void setVector(uint8_t number, InterruptHandler handler) {
  std::lock_guard<std::recursive_mutex> guard(detail::interruptLock());
  detail::vectors[number] = handler ? handler : detail::defaultHandler;
}

InterruptsOff::InterruptsOff() {
  detail::interruptLock().lock();
  ++detail::heldOffDepth;
}
InterruptsOff::~InterruptsOff() {
  // sti: a tick that fell due meanwhile runs now, as the PIC held it.
  if (--detail::heldOffDepth == 0) detail::deliverHeldTick();
  detail::interruptLock().unlock();
}

}  // namespace pc
