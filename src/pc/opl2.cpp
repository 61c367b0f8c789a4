// The OPL2 behind ports 0x388 (register index) and 0x389 (data).
#include <adplug/nemuopl.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include "pc/pc.h"
#include "pc/state.h"

namespace pc {
namespace {

// Nuked OPL3 core; with the OPL3 mode bit clear it behaves as an OPL2, all
// but the waveform select enable (register 1, bit 5), which an OPL3 ignores:
// an OPL2 plays sines unless it is set, keeping the chosen waveforms for then.
class NukedOpl2 final : public Opl2 {
 public:
  NukedOpl2() : core_(static_cast<int>(chipRate)) {}
  void reset() override {
    core_.init();
    waveformSelect_ = false;
    for (uint8_t& w : waveforms_) w = 0;
  }
  void write(uint8_t reg, uint8_t value) override {
    if (reg == 0x01) {
      const bool on = value & 0x20;
      if (on != waveformSelect_) {
        waveformSelect_ = on;
        for (int r = 0; r < 0x16; ++r) core_.write(0xE0 + r, on ? waveforms_[r] : 0);
      }
    } else if (reg >= 0xE0 && reg <= 0xF5) {
      waveforms_[reg - 0xE0] = value;
      if (!waveformSelect_) value = 0;
    }
    core_.write(reg, value);
  }
  void generate(int16_t* out, size_t count) override {
    // The core writes left, right pairs; an OPL2 is mono (right lags left by a sample).
    short stereo[2 * 512];
    while (count > 0) {
      const size_t n = std::min<size_t>(count, 512);
      core_.update(stereo, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) out[i] = stereo[2 * i];
      out += n;
      count -= n;
    }
  }

 private:
  CNemuopl core_;
  bool waveformSelect_ = false;
  uint8_t waveforms_[0x16] = {};
};

uint8_t chipIndex = 0;
uint8_t registers[256] = {};  // what the ports last wrote
ChipPortObserver portObserver = nullptr;

}  // namespace

void setChipPortObserver(ChipPortObserver observer) {
  std::lock_guard<std::recursive_mutex> interruptsOff(detail::interruptLock());
  portObserver = observer;
}

Opl2& chip() {
  static NukedOpl2 instance;
  return instance;
}

namespace detail {

void chipPortWrite(uint16_t port, uint8_t value) {
  std::lock_guard<std::recursive_mutex> interruptsOff(interruptLock());
  if (portObserver) portObserver(port, value);
  if (port == 0x388) {
    chipIndex = value;
    return;
  }
  // The sound up to this moment was made with the old register value.
  if (!inInterrupt()) renderSoundUntil(machine().clock);
  registers[chipIndex] = value;
  chip().write(chipIndex, value);
}

uint8_t chipRegister(uint8_t reg) { return registers[reg]; }
void resetChipRegisters() {
  chipIndex = 0;
  std::fill(std::begin(registers), std::end(registers), uint8_t{0});
}

uint8_t chipPortRead(uint16_t port) { return port == 0x388 ? 0x00 : 0xFF; }

}  // namespace detail
}  // namespace pc
