/*
 * Turns a key code string into a usage number. The regular families, whose numbers can be computed
 * from their last characters, are tried first; other names are looked up whole in a table, and
 * what matches nothing gives 0.
 */
#include "hosts/web/web_keys.h"

#include <string>

namespace hosts {

int usageOf(const char* code) {
  const std::string c = code;
  if (c.size() == 4 && c.compare(0, 3, "Key") == 0 && c[3] >= 'A' && c[3] <= 'Z') return 4 + (c[3] - 'A');
  // Zero comes after nine: Digit1 gives 30, Digit9 gives 38 and Digit0 gives 39.
  if (c.size() == 6 && c.compare(0, 5, "Digit") == 0 && c[5] >= '0' && c[5] <= '9') {
    return c[5] == '0' ? 39 : 30 + (c[5] - '1');
  }
  // The size test keeps out a lone F, which would leave stoi no digits and make it throw. F12
  // gives 69; F13 falls through to 0.
  if (c.size() >= 2 && c[0] == 'F' && c.find_first_not_of("0123456789", 1) == std::string::npos) {
    const int n = std::stoi(c.substr(1));
    if (n >= 1 && n <= 12) return 58 + n - 1;
  }
  // Exactly seven characters, so NumpadAdd and its like go on to the table.
  if (c.size() == 7 && c.compare(0, 6, "Numpad") == 0 && c[6] >= '0' && c[6] <= '9') {
    return c[6] == '0' ? 98 : 89 + (c[6] - '1');
  }
  struct Named {
    const char* code;
    int usage;
  };
  static constexpr Named named[] = {
      {"Enter", 40},        {"Escape", 41},        {"Backspace", 42},      {"Tab", 43},
      {"Space", 44},        {"Minus", 45},         {"Equal", 46},          {"BracketLeft", 47},
      {"BracketRight", 48}, {"Backslash", 49},     {"Semicolon", 51},      {"Quote", 52},
      {"Backquote", 53},    {"Comma", 54},         {"Period", 55},         {"Slash", 56},
      {"CapsLock", 57},     {"PrintScreen", 70},   {"ScrollLock", 71},     {"Pause", 72},
      {"Insert", 73},       {"Home", 74},          {"PageUp", 75},         {"Delete", 76},
      {"End", 77},          {"PageDown", 78},      {"ArrowRight", 79},     {"ArrowLeft", 80},
      {"ArrowDown", 81},    {"ArrowUp", 82},       {"NumLock", 83},        {"NumpadDivide", 84},
      {"NumpadMultiply", 85}, {"NumpadSubtract", 86}, {"NumpadAdd", 87},   {"NumpadEnter", 88},
      {"NumpadDecimal", 99}, {"IntlBackslash", 100}, {"Cancel", 155},
  };
  for (const Named& n : named) {
    if (c == n.code) return n.usage;
  }
  return 0;
}

}  // namespace hosts
