// The OPL2 behind ports 0x388 (register index) and 0x389 (data).
#include <adplug/nemuopl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "pc/pc.h"
#include "pc/state.h"

namespace pc {
namespace {

// Nuked OPL3 core; with the OPL3 mode bit clear it behaves as an OPL2.
class NukedOpl2 final : public Opl2 {
 public:
  NukedOpl2() : core_(static_cast<int>(chipRate)) {}
  void reset() override { core_.init(); }
  void write(uint8_t reg, uint8_t value) override { core_.write(reg, value); }
  void generate(int16_t* out, size_t count) override {
    stereo_.resize(count * 2);
    core_.update(stereo_.data(), static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) out[i] = stereo_[2 * i];
  }

 private:
  CNemuopl core_;
  std::vector<short> stereo_;
};

uint8_t chipIndex = 0;

}  // namespace

Opl2& chip() {
  static NukedOpl2 instance;
  return instance;
}

namespace detail {

void chipPortWrite(uint16_t port, uint8_t value) {
  std::lock_guard<std::recursive_mutex> interruptsOff(interruptLock());
  if (port == 0x388) {
    chipIndex = value;
    return;
  }
  // The sound up to this moment was made with the old register value.
  if (!inInterrupt()) renderSoundUntil(machine().clock);
  chip().write(chipIndex, value);
}

uint8_t chipPortRead(uint16_t port) { return port == 0x388 ? 0x00 : 0xFF; }

}  // namespace detail
}  // namespace pc
