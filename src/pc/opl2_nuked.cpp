// The reference OPL2: libadplug's Nuked OPL3 core, driven as an OPL2.
#include <adplug/nemuopl.h>

#include <algorithm>
#include <memory>

#include "pc/machine.h"
#include "pc/machine_state.h"

namespace pc {
namespace {

// Nuked OPL3 core; with the OPL3 mode bit clear it behaves as an OPL2, all
// but the waveform select enable (register 1, bit 5), which an OPL3 ignores
// and the chip's ports add in front of either core.
class NukedOpl2 final : public Opl2 {
 public:
  NukedOpl2() : core_(static_cast<int>(chipRate)) {}
  void reset() override { core_.init(); }
  void write(uint8_t reg, uint8_t value) override { core_.write(reg, value); }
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
};

}  // namespace

std::unique_ptr<Opl2> detail::makeNukedOpl2() { return std::make_unique<NukedOpl2>(); }

}  // namespace pc
