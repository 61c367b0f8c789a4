#pragma once
// The browser's key codes as the keyboard's USB usages, which the BIOS table reads.

namespace hosts {

// KeyboardEvent.code to the key's USB HID keyboard usage; 0 for none.
int usageOf(const char* code);

}  // namespace hosts
