#include "hosts/keys/bios_keys.h"

#include "pc/machine.h"

namespace hosts {
namespace {

// Which lock key swaps a row's normal and shifted codes.
enum class Lock : uint8_t { none, caps, num };

// One key: its codes as the BIOS returns them in AX (scan code high, character
// low), with no modifier, with Shift, with Ctrl and with Alt; 0 where the BIOS
// buffers nothing. Alt comes before Ctrl, Ctrl before Shift and the locks.
struct Row {
  int usage;
  uint16_t normal, shifted, ctrl, alt;
  Lock lock = Lock::none;
};

constexpr Row letter(int usage, uint8_t scan) {
  const uint16_t high = static_cast<uint16_t>(scan << 8);
  const int i = usage - usage::a;
  return {usage, static_cast<uint16_t>(high | ('a' + i)), static_cast<uint16_t>(high | ('A' + i)),
          static_cast<uint16_t>(high | (i + 1)), high, Lock::caps};
}

// The digit row, 1 to 9 then 0: scan codes 2 to 11, and Alt gives 0x78 to 0x81
// with no character. Ctrl gives nothing but where `ctrl` says.
constexpr Row digit(int usage, char normal, char shifted, uint16_t ctrl = 0) {
  const int i = usage - usage::digit1;
  const uint16_t high = static_cast<uint16_t>((i + 2) << 8);
  return {usage, static_cast<uint16_t>(high | normal), static_cast<uint16_t>(high | shifted), ctrl,
          static_cast<uint16_t>((0x78 + i) << 8)};
}

// F1 to F10: extended codes only, in four runs of ten (plain, Shift, Ctrl, Alt).
constexpr Row functionKey(int usage) {
  const int i = usage - usage::f1;
  return {usage, static_cast<uint16_t>((0x3B + i) << 8), static_cast<uint16_t>((0x54 + i) << 8),
          static_cast<uint16_t>((0x5E + i) << 8), static_cast<uint16_t>((0x68 + i) << 8)};
}

constexpr uint16_t ctrlBreak = pc::ctrlBreakScanCode << 8 | 3;

using namespace usage;
constexpr Row table[] = {
    letter(a, 0x1E), letter(0x05, 0x30), letter(0x06, 0x2E), letter(0x07, 0x20), letter(0x08, 0x12),
    letter(0x09, 0x21), letter(0x0A, 0x22), letter(0x0B, 0x23), letter(0x0C, 0x17), letter(0x0D, 0x24),
    letter(0x0E, 0x25), letter(0x0F, 0x26), letter(0x10, 0x32), letter(0x11, 0x31), letter(0x12, 0x18),
    letter(0x13, 0x19), letter(0x14, 0x10), letter(0x15, 0x13), letter(0x16, 0x1F), letter(0x17, 0x14),
    letter(0x18, 0x16), letter(0x19, 0x2F), letter(0x1A, 0x11), letter(0x1B, 0x2D), letter(0x1C, 0x15),
    letter(z, 0x2C),
    // The digit row: Ctrl gives nothing but NUL on 2 and RS on 6.
    digit(digit1, '1', '!'), digit(0x1F, '2', '@', 0x0300), digit(0x20, '3', '#'), digit(0x21, '4', '$'),
    digit(0x22, '5', '%'), digit(0x23, '6', '^', 0x071E), digit(0x24, '7', '&'), digit(0x25, '8', '*'),
    digit(0x26, '9', '('), digit(digit0, '0', ')'),
    {minus, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {equals, 0x0D3D, 0x0D2B, 0, 0x8300},
    {escape, 0x011B, 0x011B, 0x011B, 0},
    {backspace, 0x0E08, 0x0E08, 0x0E7F, 0},
    {tab, 0x0F09, 0x0F00, 0, 0},
    {enter, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {space, 0x3920, 0x3920, 0x3920, 0x3920},
    {leftBracket, 0x1A5B, 0x1A7B, 0x1A1B, 0},
    {rightBracket, 0x1B5D, 0x1B7D, 0x1B1D, 0},
    {backslash, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {nonUsHash, 0x2B5C, 0x2B7C, 0x2B1C, 0},  // the same key where an ISO keyboard has it
    {semicolon, 0x273B, 0x273A, 0, 0},
    {apostrophe, 0x2827, 0x2822, 0, 0},
    {grave, 0x2960, 0x297E, 0, 0},
    {comma, 0x332C, 0x333C, 0, 0},
    {period, 0x342E, 0x343E, 0, 0},
    {slash, 0x352F, 0x353F, 0, 0},
    {nonUsBackslash, 0x565C, 0x567C, 0, 0},  // the 102nd key
    // Function keys. F11 and F12 came with the enhanced keyboard; these are
    // the codes its BIOS gives them.
    functionKey(f1), functionKey(0x3B), functionKey(0x3C), functionKey(0x3D), functionKey(0x3E),
    functionKey(0x3F), functionKey(0x40), functionKey(0x41), functionKey(0x42), functionKey(f10),
    {f11, 0x8500, 0x8700, 0x8900, 0x8B00},
    {f12, 0x8600, 0x8800, 0x8A00, 0x8C00},
    // Print Screen prints and Pause pauses; only their Ctrl forms are keys.
    // Ctrl-Break is typed as code 3 (see pc::ctrlBreakScanCode).
    {printScreen, 0, 0, 0x7200, 0},
    {pause, 0, 0, ctrlBreak, 0},
    {cancel, ctrlBreak, ctrlBreak, ctrlBreak, 0},
    // The grey cursor block: function 0 hands these out as the keypad's.
    {insert, 0x5200, 0x5200, 0, 0},
    {home, 0x4700, 0x4700, 0x7700, 0},
    {pageUp, 0x4900, 0x4900, 0x8400, 0},
    {del, 0x5300, 0x5300, 0, 0},
    {end, 0x4F00, 0x4F00, 0x7500, 0},
    {pageDown, 0x5100, 0x5100, 0x7600, 0},
    {right, 0x4D00, 0x4D00, 0x7400, 0},
    {left, 0x4B00, 0x4B00, 0x7300, 0},
    {down, 0x5000, 0x5000, 0, 0},
    {up, 0x4800, 0x4800, 0, 0},
    // The numeric keypad: cursor keys, digits with NumLock (or Shift) on.
    {kp1, 0x4F00, 0x4F31, 0x7500, 0, Lock::num},
    {0x5A, 0x5000, 0x5032, 0, 0, Lock::num},
    {0x5B, 0x5100, 0x5133, 0x7600, 0, Lock::num},
    {0x5C, 0x4B00, 0x4B34, 0x7300, 0, Lock::num},
    {0x5D, 0, 0x4C35, 0, 0, Lock::num},
    {0x5E, 0x4D00, 0x4D36, 0x7400, 0, Lock::num},
    {0x5F, 0x4700, 0x4737, 0x7700, 0, Lock::num},
    {0x60, 0x4800, 0x4838, 0, 0, Lock::num},
    {kp9, 0x4900, 0x4939, 0x8400, 0, Lock::num},
    {kp0, 0x5200, 0x5230, 0, 0, Lock::num},
    {kpPeriod, 0x5300, 0x532E, 0, 0, Lock::num},
    {kpDivide, 0x352F, 0x352F, 0, 0},
    {kpMultiply, 0x372A, 0x372A, 0, 0},
    {kpMinus, 0x4A2D, 0x4A2D, 0, 0},
    {kpPlus, 0x4E2B, 0x4E2B, 0, 0},
    {kpEnter, 0x1C0D, 0x1C0D, 0x1C0A, 0},
};

}  // namespace

std::optional<BiosKey> biosKey(int usage, KeyState state) {
  for (const Row& row : table) {
    if (row.usage != usage) continue;
    const bool locked = row.lock == Lock::caps ? state.capsLock : row.lock == Lock::num && state.numLock;
    const uint16_t code = state.alt    ? row.alt
                          : state.ctrl ? row.ctrl
                                       : (state.shift != locked ? row.shifted : row.normal);
    if (code == 0) return std::nullopt;
    return BiosKey{static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
  }
  return std::nullopt;
}

}  // namespace hosts
