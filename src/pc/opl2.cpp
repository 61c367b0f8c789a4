// The OPL2 behind ports 0x388 (register index) and 0x389 (data).
#include <algorithm>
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
std::unique_ptr<Opl2>& installed() {
  static std::unique_ptr<Opl2> instance = makeChip(ChipCore::own);
  return instance;
}
}  // namespace

std::unique_ptr<Opl2> makeChip(ChipCore core) {
  return core == ChipCore::nuked ? makeNukedOpl2() : makeOwnOpl2();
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
