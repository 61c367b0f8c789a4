// The VGA: video memory, the DAC's state machine, the input status port and
// the BIOS mode set.
#include <algorithm>
#include <cstring>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {

uint8_t videoMemory[videoMemorySize];

namespace detail {
namespace {

struct Dac {
  uint8_t colours[dacBytes];
  uint8_t writeIndex;
  uint8_t readIndex;
  uint8_t latch[3];
  uint8_t latchCount;
  uint8_t readCount;
};
Dac dac;

bool inRetrace(Nanos t) {
  const int64_t r = refreshAt(t);
  return t >= retraceStart(r) && t < retraceEnd(r);
}

Nanos nextRetraceStart(Nanos t) {
  const int64_t r = refreshAt(t);
  return t <= retraceStart(r) ? retraceStart(r) : retraceStart(r + 1);
}

}  // namespace

void resetVga() {
  std::memset(videoMemory, 0, sizeof videoMemory);
  dac = Dac{};
}

const uint8_t* dacState() { return dac.colours; }

void vgaPortWrite(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C7:
      dac.readIndex = value;
      dac.readCount = 0;
      break;
    case 0x3C8:
      dac.writeIndex = value;
      dac.latchCount = 0;
      break;
    case 0x3C9:
      // Six bits a component; the entry is stored and the index moves on at every third byte.
      dac.latch[dac.latchCount++] = value & 0x3F;
      if (dac.latchCount == 3) {
        std::memcpy(&dac.colours[dac.writeIndex * 3], dac.latch, 3);
        ++dac.writeIndex;
        dac.latchCount = 0;
      }
      break;
    default:
      break;
  }
}

uint8_t vgaPortRead(uint16_t port) {
  MachineState& m = machine();
  switch (port) {
    case 0x3C9: {
      const uint8_t v = dac.colours[dac.readIndex * 3 + dac.readCount];
      if (++dac.readCount == 3) {
        dac.readCount = 0;
        ++dac.readIndex;
      }
      return v;
    }
    case 0x3DA: {
      // Bit 3: vertical retrace; bit 0: not in the displayed area.
      const Nanos t = m.clock;
      const Nanos line = (t - refreshStart(refreshAt(t))) * 1007 / (40000 * dotsPerLine);
      const bool retrace = inRetrace(t);
      return static_cast<uint8_t>((retrace ? 0x08 : 0) | (line >= 400 ? 0x01 : 0));
    }
    default:
      return 0xFF;
  }
}

// Polling the status port while the retrace is off does not spin: the read
// returns once the clock stands at the start of the next pulse.
void waitAfterStatusRead(uint8_t status) {
  if (status & 0x08) return;
  const Nanos t = machine().clock;
  if (!inRetrace(t)) advanceTo(nextRetraceStart(t));
}

}  // namespace detail

void biosVideo(uint16_t ax) {
  if ((ax >> 8) != 0x00) return;  // only "set video mode" is served
  detail::MachineState& m = detail::machine();
  const uint8_t mode = ax & 0x7F;
  if ((ax & 0x80) == 0) std::memset(videoMemory, 0, sizeof videoMemory);
  m.mode = mode;
  // Capture refresh 0 is the first scan-out after the first switch to 0x13.
  if (mode == 0x13 && m.graphicsBase < 0) m.graphicsBase = m.nextScanRefresh;
  m.host->videoModeChanged(mode);
}

}  // namespace pc
