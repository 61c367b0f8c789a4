#pragma once
// Scan codes of a US keyboard as the BIOS reports them, shared by the window's
// key mapping and the capture's key names.
#include <cstdint>

namespace hosts {

inline constexpr uint8_t letterScanCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The digit row: 1..9 are 0x02..0x0A, 0 is 0x0B.
constexpr uint8_t digitScanCode(char digit) {
  return digit == '0' ? 0x0B : static_cast<uint8_t>(0x02 + (digit - '1'));
}

}  // namespace hosts
