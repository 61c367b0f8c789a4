// The browser's KeyboardEvent.code names against the keys' USB HID usages,
// which the BIOS table reads: the page types a key only through this map.
#include <gtest/gtest.h>

#include "hosts/web/web_keys.h"

namespace {

struct Case {
  const char* code;
  int usage;  // from the HID usage tables (page 7); 0: the page leaves the key to the browser
};

constexpr Case cases[] = {
    // the ends of each run the map computes, and one past them
    {"KeyA", 0x04}, {"KeyM", 0x10}, {"KeyZ", 0x1D}, {"Key@", 0}, {"Key[", 0}, {"Keya", 0}, {"KeyAB", 0},
    {"Digit1", 0x1E}, {"Digit5", 0x22}, {"Digit9", 0x26}, {"Digit0", 0x27}, {"Digit:", 0}, {"Digit/", 0},
    {"Digit10", 0},
    {"F1", 0x3A}, {"F2", 0x3B}, {"F10", 0x43}, {"F11", 0x44}, {"F12", 0x45}, {"F0", 0}, {"F13", 0},
    {"F24", 0}, {"F", 0}, {"Fn", 0}, {"F1x", 0},
    {"Numpad1", 0x59}, {"Numpad9", 0x61}, {"Numpad0", 0x62}, {"Numpad:", 0}, {"NumpadX", 0}, {"Numpad10", 0},
    // named keys: each row of the keyboard
    {"Enter", 0x28}, {"Escape", 0x29}, {"Backspace", 0x2A}, {"Tab", 0x2B}, {"Space", 0x2C},
    {"Minus", 0x2D}, {"Equal", 0x2E}, {"BracketLeft", 0x2F}, {"BracketRight", 0x30},
    {"Backslash", 0x31}, {"Semicolon", 0x33}, {"Quote", 0x34}, {"Backquote", 0x35},
    {"Comma", 0x36}, {"Period", 0x37}, {"Slash", 0x38}, {"CapsLock", 0x39},
    {"PrintScreen", 0x46}, {"ScrollLock", 0x47}, {"Pause", 0x48},
    {"Insert", 0x49}, {"Home", 0x4A}, {"PageUp", 0x4B}, {"Delete", 0x4C}, {"End", 0x4D}, {"PageDown", 0x4E},
    {"ArrowRight", 0x4F}, {"ArrowLeft", 0x50}, {"ArrowDown", 0x51}, {"ArrowUp", 0x52},
    {"NumLock", 0x53}, {"NumpadDivide", 0x54}, {"NumpadMultiply", 0x55}, {"NumpadSubtract", 0x56},
    {"NumpadAdd", 0x57}, {"NumpadEnter", 0x58}, {"NumpadDecimal", 0x63}, {"IntlBackslash", 0x64},
    {"Cancel", 0x9B},
    // keys the map does not know, and names that only look like one
    {"", 0}, {"ShiftLeft", 0}, {"MetaLeft", 0}, {"Unidentified", 0}, {"enter", 0}, {"Enter ", 0},
};

TEST(WebKeys, EachCodeNamesItsUsage) {
  for (const Case& c : cases) EXPECT_EQ(hosts::usageOf(c.code), c.usage) << '"' << c.code << '"';
}

}  // namespace
