// The reference OPL2: libadplug's Nuked OPL3 core, driven as an OPL2.
#include <adplug/nemuopl.h>

#include <algorithm>
#include <memory>

#include "pc/machine.h"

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

}  // namespace

std::unique_ptr<Opl2> makeNukedOpl2() { return std::make_unique<NukedOpl2>(); }

}  // namespace pc
