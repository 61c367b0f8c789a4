// Port I/O and block moves of the main flow, with their bus time, and the
// main flow's own computation where it costs time.
#include <algorithm>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace detail {
void waitAfterStatusRead(uint8_t status);
void chipPortWrite(uint16_t port, uint8_t value);
uint8_t chipPortRead(uint16_t port);
}  // namespace detail

namespace {

bool isChipPort(uint16_t port) { return port == 0x388 || port == 0x389; }

// A handler's port accesses cost the main flow nothing.
void chargePort() {
  if (!detail::inInterrupt()) detail::charge(portAccessCost);
}

bool inVideoMemory(const uint8_t* p) { return p >= videoMemory && p < videoMemory + videoMemorySize; }

// Runs `write(i)` for i = 0..count-1, charging bus time for the bytes that
// land in video memory, in pieces that end at the clock's next event so that
// a scan-out sees the block as far as it has got.
template <typename Write>
void blockMove(uint8_t* dest, size_t count, Write write) {
  const bool video = inVideoMemory(dest) || (count > 0 && inVideoMemory(dest + count - 1));
  if (!video || detail::inInterrupt()) {
    for (size_t i = 0; i < count; ++i) write(i);
    return;
  }
  size_t i = 0;
  while (i < count) {
    const Nanos room = detail::nextEventTime() - detail::machine().clock;
    const size_t piece = std::clamp<size_t>(static_cast<size_t>(std::max<Nanos>(room, 0) / framebufferByteCost), 1,
                                            count - i);
    size_t chargeable = 0;
    for (size_t k = i; k < i + piece; ++k) {
      write(k);
      chargeable += inVideoMemory(dest + k) ? 1 : 0;
    }
    i += piece;
    detail::charge(static_cast<Nanos>(chargeable) * framebufferByteCost);
  }
}

}  // namespace

uint8_t inPort(uint16_t port) {
  uint8_t value;
  if (isChipPort(port)) {
    value = detail::chipPortRead(port);
  } else {
    value = detail::vgaPortRead(port);
  }
  chargePort();
  if (port == 0x3DA && !detail::inInterrupt()) detail::waitAfterStatusRead(value);
  return value;
}

void outPort(uint16_t port, uint8_t value) {
  if (isChipPort(port)) {
    detail::chipPortWrite(port, value);
  } else {
    detail::vgaPortWrite(port, value);
  }
  chargePort();
}

void blockCopy(uint8_t* dest, const uint8_t* source, size_t count) {
  blockMove(dest, count, [&](size_t i) { dest[i] = source[i]; });
}

void blockFill(uint8_t* dest, size_t count, uint8_t value) {
  blockMove(dest, count, [&](size_t i) { dest[i] = value; });
}

void cpuTime(uint32_t microseconds) {
  if (!detail::inInterrupt()) detail::charge(Nanos{microseconds} * 1000);
}

}  // namespace pc
