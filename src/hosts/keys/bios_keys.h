#pragma once
// The BIOS's character and scan code for every key of a US PC keyboard, as a
// program reading the keyboard through INT 16h function 0 receives them. Keys
// are named by their USB HID keyboard usage: SDL's scancodes are these numbers,
// and a browser's KeyboardEvent.code names map onto them one to one.
#include <cstdint>
#include <optional>

namespace hosts {

struct KeyState {
  bool shift = false, ctrl = false, alt = false, capsLock = false, numLock = false;
};

struct BiosKey {
  uint8_t character;  // 0: an extended key; readKey hands out the scan code next
  uint8_t scan;
  friend bool operator==(const BiosKey&, const BiosKey&) = default;
};

// The key, or nothing where the BIOS buffers nothing for it (a modifier or a
// lock key alone, most Ctrl and Alt combinations outside the letters, keys a
// PC keyboard does not have).
std::optional<BiosKey> biosKey(int usage, KeyState state);

// USB HID keyboard usages (page 7) of the keys in the table.
namespace usage {
inline constexpr int a = 0x04, z = 0x1D;
inline constexpr int digit1 = 0x1E, digit0 = 0x27;  // 1..9, then 0
inline constexpr int enter = 0x28, escape = 0x29, backspace = 0x2A, tab = 0x2B, space = 0x2C;
inline constexpr int minus = 0x2D, equals = 0x2E, leftBracket = 0x2F, rightBracket = 0x30, backslash = 0x31;
inline constexpr int nonUsHash = 0x32, semicolon = 0x33, apostrophe = 0x34, grave = 0x35;
inline constexpr int comma = 0x36, period = 0x37, slash = 0x38, capsLock = 0x39;
inline constexpr int f1 = 0x3A, f10 = 0x43, f11 = 0x44, f12 = 0x45;
inline constexpr int printScreen = 0x46, scrollLock = 0x47, pause = 0x48;
inline constexpr int insert = 0x49, home = 0x4A, pageUp = 0x4B, del = 0x4C, end = 0x4D, pageDown = 0x4E;
inline constexpr int right = 0x4F, left = 0x50, down = 0x51, up = 0x52;
inline constexpr int numLock = 0x53, kpDivide = 0x54, kpMultiply = 0x55, kpMinus = 0x56, kpPlus = 0x57;
inline constexpr int kpEnter = 0x58, kp1 = 0x59, kp9 = 0x61, kp0 = 0x62, kpPeriod = 0x63;
inline constexpr int nonUsBackslash = 0x64, cancel = 0x9B;
inline constexpr int leftCtrl = 0xE0, leftShift = 0xE1, leftAlt = 0xE2, rightAlt = 0xE6;
}  // namespace usage

}  // namespace hosts
