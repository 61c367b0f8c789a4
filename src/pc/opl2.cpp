// The OPL2 behind ports 0x388 (register index) and 0x389 (data).
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace {

uint8_t chipIndex = 0;
uint8_t registers[256] = {};  // what the ports last wrote
ChipPortObserver portObserver = nullptr;

}  // namespace

void setChipPortObserver(ChipPortObserver observer) {
  std::lock_guard<std::recursive_mutex> interruptsOff(detail::interruptLock());
  portObserver = observer;
}

namespace {

// Register 1's waveform select enable (bit 5), an OPL2's and not an OPL3's,
// in front of either core. Clear, as after a reset, the waveform registers
// ignore their writes; set, they take them; cleared again, the waveforms stay
// as they are (the datasheet says sines, the chip keeps them). Every write
// still takes its place in the chip's write queue, and a change of the enable
// that of a write to each waveform register, as the machine has always timed it.
class WaveformSelect final : public Opl2 {
 public:
  explicit WaveformSelect(std::unique_ptr<Opl2> core) : core_(std::move(core)) {}
  void reset() override {
    core_->reset();
    enabled_ = false;
    waveforms_.fill(0);
  }
  void write(uint8_t reg, uint8_t value) override {
    if (reg == 0x01) {
      const bool on = value & 0x20;
      if (on != enabled_) {
        enabled_ = on;
        for (int r = 0; r < waveformRegisters; ++r) core_->write(static_cast<uint8_t>(firstWaveform + r), waveforms_[r]);
      }
    } else if (reg >= firstWaveform && reg < firstWaveform + waveformRegisters) {
      uint8_t& held = waveforms_[reg - firstWaveform];
      if (enabled_) held = value;
      value = held;
    }
    core_->write(reg, value);
  }
  void generate(int16_t* out, size_t count) override { core_->generate(out, count); }

 private:
  static constexpr int firstWaveform = 0xE0, waveformRegisters = 0x16;
  std::unique_ptr<Opl2> core_;
  bool enabled_ = false;
  std::array<uint8_t, waveformRegisters> waveforms_{};
};

std::unique_ptr<Opl2>& installed() {
  static std::unique_ptr<Opl2> instance = makeChip(ChipCore::own);
  return instance;
}
}  // namespace

std::unique_ptr<Opl2> makeChip(ChipCore core) {
  return std::make_unique<WaveformSelect>(core == ChipCore::nuked ? detail::makeNukedOpl2() : detail::makeOwnOpl2());
}

void installChip(std::unique_ptr<Opl2> chip) { installed() = std::move(chip); }
void selectChip(ChipCore core) { installChip(makeChip(core)); }

Opl2& chip() { return *installed(); }

std::optional<ChipCore> chipCoreNamed(std::string_view name) {
  if (name == "own") return ChipCore::own;
  if (name == "nuked") return ChipCore::nuked;
  return std::nullopt;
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
