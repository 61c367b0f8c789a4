#pragma once
// Keys by name, as a person writes them in a capture's --key or a run file:
// esc, enter, space, 0-9, a-z, ctrl-c, ctrl-break, the arrows, f1-f10.
#include <optional>
#include <string>

#include "hosts/keys/bios_keys.h"

namespace hosts {

// The key of a name (lower case), or nothing for a name not in the list.
std::optional<BiosKey> keyByName(const std::string& name);

// A key as a run file writes it: its name when it has one, else its
// character and scan code as two hexadecimal bytes (41:1e).
std::string keyText(BiosKey key);
// The inverse of keyText: a name (any case) or CC:SS; nothing otherwise.
std::optional<BiosKey> keyFromText(const std::string& text);

// The names, as the help texts list them.
extern const char* const keyNamesHelp;

}  // namespace hosts
