/*
 * Translates between key names as people type them and the BIOS codes a program receives. Names
 * become a key usage plus modifiers, and biosKey turns those into codes; the way back tries the
 * known names until one gives the same codes. Keys without a name are written as two hex bytes,
 * which keyFromText reads back.
 */
#include "hosts/keys/key_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hosts {
namespace {

struct Named {
  const char* name;
  int usage;
  bool ctrl;
};
constexpr Named named[] = {{"esc", usage::escape, false},     {"enter", usage::enter, false},
                           {"space", usage::space, false},    {"ctrl-c", usage::a + 2, true},
                           {"ctrl-break", usage::pause, true}, {"up", usage::up, false},
                           {"down", usage::down, false},      {"left", usage::left, false},
                           {"right", usage::right, false}};

bool allDigits(const std::string& t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Takes lower case only; keyFromText lowers its text first.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

const char* const keyNamesHelp = "esc, enter, space, 0-9, a-z, ctrl-c, ctrl-break, up, down, left, right or f1-f10";

std::optional<BiosKey> keyByName(const std::string& name) {
  // A name that matches nothing leaves -1, which no row of the key table has, so biosKey returns
  // nothing.
  int key = -1;
  KeyState state;
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') key = usage::a + (name[0] - 'a');
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') key = usage::digit1 + (name[0] - '1');
  // Zero needs its own case because its usage follows that of 9.
  if (name == "0") key = usage::digit0;
  // At most two digits reach stoi, so it cannot overflow; f0 and f11 upwards fail the range test
  // below.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && allDigits(name.substr(1))) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 10) key = usage::f1 + n - 1;
  }
  for (const Named& n : named) {
    if (name == n.name) {
      key = n.usage;
      state.ctrl = n.ctrl;
    }
  }
  return biosKey(key, state);
}

std::string keyText(BiosKey key) {
  static const std::string candidates[] = {"esc", "enter", "space", "ctrl-c", "ctrl-break", "up", "down", "left",
                                           "right", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "f1", "f2",
                                           "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
  for (const std::string& name : candidates) {
    // The first name with equal codes wins, so the order of candidates decides between keys that
    // share codes.
    if (keyByName(name) == key) return name;
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    if (keyByName(std::string(1, c)) == key) return std::string(1, c);
  }
  char text[8];
  std::snprintf(text, sizeof text, "%02x:%02x", key.character, key.scan);
  return text;
}

std::optional<BiosKey> keyFromText(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Character first, then scan code: "1b:01" gives 27 and 1, which is esc. Text with a non-hex
  // digit falls through to the names.
  if (lowered.size() == 5 && lowered[2] == ':') {
    const int digits[4] = {hexValue(lowered[0]), hexValue(lowered[1]), hexValue(lowered[3]), hexValue(lowered[4])};
    if (std::all_of(std::begin(digits), std::end(digits), [](int d) { return d >= 0; })) {
      return BiosKey{static_cast<uint8_t>(digits[0] * 16 + digits[1]), static_cast<uint8_t>(digits[2] * 16 + digits[3])};
    }
  }
  return keyByName(lowered);
}

}  // namespace hosts
