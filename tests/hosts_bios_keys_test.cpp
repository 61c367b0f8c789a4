// The BIOS's codes for the keys of a US PC keyboard, as INT 16h function 0
// returns them in AX, against the usages that SDL and browsers report.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "hosts/keys/bios_keys.h"

namespace {

using hosts::KeyState;
namespace u = hosts::usage;

// Compares hosts::biosKey, which turns a key's usage number and the modifier state into a BIOS
// scan code and character, with expected AX values. One table holds chosen combinations, including
// locks, two modifiers at once and keys that give nothing. A second list, built by everyKey, takes
// each key through no modifier, Shift, Ctrl and Alt in turn. The two overlap on purpose: the first
// is written out in full, while the second derives letters, digits and F1 to F10 from their runs.
// The states below are shared by both tests.
constexpr KeyState plain{};
constexpr KeyState shift{.shift = true};
constexpr KeyState ctrl{.ctrl = true};
constexpr KeyState alt{.alt = true};
constexpr KeyState caps{.capsLock = true};
// For letters the two cancel out: a gives 0x1E61 again, as with neither. CapsLock leaves the
// digits alone, so 1 stays 0x0231.
constexpr KeyState capsShift{.shift = true, .capsLock = true};
constexpr KeyState num{.numLock = true};
// On the keypad Shift reverses NumLock: keypad 8 is 0x4838 with either one alone and 0x4800 with
// both or neither.
constexpr KeyState numShift{.shift = true, .numLock = true};
// Alt wins over Ctrl, so a gives the Alt code 0x1E00 and not 0x1E01.
constexpr KeyState ctrlAlt{.ctrl = true, .alt = true};
// Ctrl wins over Shift, so a gives 0x1E01 just as with Ctrl alone.
constexpr KeyState ctrlShift{.shift = true, .ctrl = true};
// Ctrl also wins over NumLock: keypad 1 gives 0x7500 and not the digit's 0x4F31.
constexpr KeyState numCtrl{.ctrl = true, .numLock = true};

// Zero can stand for this because no expected code in either table is 0x0000; even Ctrl-2, whose
// character is NUL, has scan code 3 and reads 0x0300.
constexpr uint16_t none = 0;  // the BIOS buffers nothing

// One key press and what is expected of it. For Shift-1 the value 0x0221 means scan code 0x02 and
// character 0x21, the exclamation mark.
struct Case {
  const char* what;
  // Signed and wider than a byte, so that the table can also pass -1 and 0x1000, which must give
  // nothing.
  int usage;
  KeyState state;
  uint16_t ax;  // scan code high, character low
};

// Usages from the HID tables, written out rather than taken from the header
// where the header names only the ends of a run.
constexpr Case cases[] = {
    {"a", u::a, plain, 0x1E61},
    {"Shift-a", u::a, shift, 0x1E41},
    {"a with CapsLock", u::a, caps, 0x1E41},
    {"Shift-a with CapsLock", u::a, capsShift, 0x1E61},
    {"Ctrl-a", u::a, ctrl, 0x1E01},
    {"Alt-a", u::a, alt, 0x1E00},
    {"Ctrl-Alt-a: Alt comes first", u::a, ctrlAlt, 0x1E00},
    {"Ctrl-Shift-a", u::a, ctrlShift, 0x1E01},
    {"b", 0x05, plain, 0x3062},
    {"c", 0x06, plain, 0x2E63},
    {"Ctrl-c", 0x06, ctrl, 0x2E03},
    {"l", 0x0F, plain, 0x266C},
    {"m", 0x10, plain, 0x326D},
    {"q", 0x14, plain, 0x1071},
    {"w", 0x1A, caps, 0x1157},
    {"z", u::z, plain, 0x2C7A},
    {"Ctrl-z", u::z, ctrl, 0x2C1A},

    {"1", u::digit1, plain, 0x0231},
    {"Shift-1", u::digit1, shift, 0x0221},
    {"Ctrl-1", u::digit1, ctrl, none},
    {"Alt-1", u::digit1, alt, 0x7800},
    {"1 with CapsLock", u::digit1, caps, 0x0231},
    {"2", 0x1F, plain, 0x0332},
    {"Shift-2", 0x1F, shift, 0x0340},
    {"Ctrl-2: NUL", 0x1F, ctrl, 0x0300},
    {"3", 0x20, plain, 0x0433},
    {"Ctrl-3", 0x20, ctrl, none},
    {"Ctrl-4", 0x21, ctrl, none},
    {"Ctrl-5", 0x22, ctrl, none},
    {"6", 0x23, plain, 0x0736},
    {"Shift-6", 0x23, shift, 0x075E},
    {"Ctrl-6: RS", 0x23, ctrl, 0x071E},
    {"Ctrl-7", 0x24, ctrl, none},
    {"8", 0x25, plain, 0x0938},
    {"Ctrl-8", 0x25, ctrl, none},
    {"9", 0x26, plain, 0x0A39},
    {"Ctrl-9", 0x26, ctrl, none},
    {"0", u::digit0, plain, 0x0B30},
    {"Shift-0", u::digit0, shift, 0x0B29},
    {"Ctrl-0", u::digit0, ctrl, none},
    {"Alt-0", u::digit0, alt, 0x8100},
    {"-", u::minus, plain, 0x0C2D},
    {"Ctrl--", u::minus, ctrl, 0x0C1F},
    {"Alt--", u::minus, alt, 0x8200},
    {"=", u::equals, plain, 0x0D3D},
    {"Shift-=", u::equals, shift, 0x0D2B},
    {"Alt-=", u::equals, alt, 0x8300},

    {"Esc", u::escape, plain, 0x011B},
    {"Shift-Esc", u::escape, shift, 0x011B},
    {"Alt-Esc", u::escape, alt, none},
    {"Backspace", u::backspace, plain, 0x0E08},
    {"Ctrl-Backspace", u::backspace, ctrl, 0x0E7F},
    {"Tab", u::tab, plain, 0x0F09},
    {"Shift-Tab", u::tab, shift, 0x0F00},
    {"Ctrl-Tab", u::tab, ctrl, none},
    {"Enter", u::enter, plain, 0x1C0D},
    {"Ctrl-Enter", u::enter, ctrl, 0x1C0A},
    {"Space", u::space, plain, 0x3920},
    {"Alt-Space", u::space, alt, 0x3920},
    {"[", u::leftBracket, plain, 0x1A5B},
    {"Shift-[", u::leftBracket, shift, 0x1A7B},
    {"Ctrl-[", u::leftBracket, ctrl, 0x1A1B},
    {"]", u::rightBracket, plain, 0x1B5D},
    {"\\", u::backslash, plain, 0x2B5C},
    {"Ctrl-\\", u::backslash, ctrl, 0x2B1C},
    {"ISO #~ key", u::nonUsHash, shift, 0x2B7C},
    {";", u::semicolon, plain, 0x273B},
    {"Shift-;", u::semicolon, shift, 0x273A},
    {"'", u::apostrophe, shift, 0x2822},
    {"`", u::grave, plain, 0x2960},
    {"Shift-`", u::grave, shift, 0x297E},
    {",", u::comma, plain, 0x332C},
    {"Shift-.", u::period, shift, 0x343E},
    {"/", u::slash, plain, 0x352F},
    {"Shift-/", u::slash, shift, 0x353F},
    {"Ctrl-/", u::slash, ctrl, none},
    {"102nd key", u::nonUsBackslash, plain, 0x565C},

    {"F1", u::f1, plain, 0x3B00},
    {"Shift-F1", u::f1, shift, 0x5400},
    {"Ctrl-F1", u::f1, ctrl, 0x5E00},
    {"Alt-F1", u::f1, alt, 0x6800},
    {"F5", 0x3E, plain, 0x3F00},
    {"F10", u::f10, plain, 0x4400},
    {"Alt-F10", u::f10, alt, 0x7100},
    {"F11", u::f11, plain, 0x8500},
    {"F12", u::f12, plain, 0x8600},
    {"Ctrl-F12", u::f12, ctrl, 0x8A00},

    {"Print Screen", u::printScreen, plain, none},
    {"Ctrl-Print Screen", u::printScreen, ctrl, 0x7200},
    {"Pause", u::pause, plain, none},
    {"Ctrl-Break as Ctrl-Pause", u::pause, ctrl, 0x4603},
    {"Ctrl-Break as its own usage", u::cancel, ctrl, 0x4603},

    {"Insert", u::insert, plain, 0x5200},
    {"Delete", u::del, plain, 0x5300},
    {"Home", u::home, plain, 0x4700},
    {"Ctrl-Home", u::home, ctrl, 0x7700},
    {"End", u::end, shift, 0x4F00},
    {"Page Up", u::pageUp, plain, 0x4900},
    {"Ctrl-Page Up", u::pageUp, ctrl, 0x8400},
    {"Page Down", u::pageDown, plain, 0x5100},
    {"Up", u::up, plain, 0x4800},
    {"Up with NumLock", u::up, num, 0x4800},
    {"Ctrl-Up", u::up, ctrl, none},
    {"Down", u::down, plain, 0x5000},
    {"Left", u::left, plain, 0x4B00},
    {"Ctrl-Left", u::left, ctrl, 0x7300},
    {"Right", u::right, shift, 0x4D00},

    {"keypad 8", 0x60, plain, 0x4800},
    {"keypad 8 with NumLock", 0x60, num, 0x4838},
    {"Shift-keypad 8 with NumLock", 0x60, numShift, 0x4800},
    {"Shift-keypad 8", 0x60, shift, 0x4838},
    {"keypad 1", u::kp1, plain, 0x4F00},
    {"keypad 1 with NumLock", u::kp1, num, 0x4F31},
    {"Ctrl-keypad 1 with NumLock", u::kp1, numCtrl, 0x7500},
    {"keypad 2 with NumLock", 0x5A, num, 0x5032},
    {"keypad 3 with NumLock", 0x5B, num, 0x5133},
    {"keypad 3", 0x5B, plain, 0x5100},
    {"keypad 4 with NumLock", 0x5C, num, 0x4B34},
    {"keypad 5", 0x5D, plain, none},
    {"keypad 5 with NumLock", 0x5D, num, 0x4C35},
    {"keypad 6 with NumLock", 0x5E, num, 0x4D36},
    {"keypad 7 with NumLock", 0x5F, num, 0x4737},
    {"Ctrl-keypad 7", 0x5F, ctrl, 0x7700},
    {"keypad 9", u::kp9, plain, 0x4900},
    {"keypad 9 with NumLock", u::kp9, num, 0x4939},
    {"keypad 0", u::kp0, plain, 0x5200},
    {"keypad 0 with NumLock", u::kp0, num, 0x5230},
    {"keypad .", u::kpPeriod, plain, 0x5300},
    {"keypad . with NumLock", u::kpPeriod, num, 0x532E},
    {"Alt-keypad 6 with NumLock", 0x5E, KeyState{.alt = true, .numLock = true}, none},
    {"keypad /", u::kpDivide, plain, 0x352F},
    {"keypad *", u::kpMultiply, num, 0x372A},
    {"keypad -", u::kpMinus, plain, 0x4A2D},
    {"keypad +", u::kpPlus, shift, 0x4E2B},
    {"Ctrl-keypad +", u::kpPlus, ctrl, none},
    {"keypad Enter", u::kpEnter, plain, 0x1C0D},
    {"Ctrl-keypad Enter", u::kpEnter, ctrl, 0x1C0A},

    {"NumLock alone", u::numLock, plain, none},
    {"CapsLock alone", u::capsLock, plain, none},
    {"Scroll Lock alone", u::scrollLock, plain, none},
    {"Shift alone", u::leftShift, shift, none},
    {"Ctrl alone", u::leftCtrl, ctrl, none},
    {"Alt alone", u::leftAlt, alt, none},
    {"F13, which a PC keyboard does not have", 0x68, plain, none},
    {"usage 0", 0, plain, none},
    {"a negative usage", -1, plain, none},
    {"a usage past the keyboard page", 0x1000, plain, none},
};

// Covers what the list of single modifiers further down can't: CapsLock, NumLock, two modifiers
// together, lone modifier keys and usages that are no key at all.
TEST(BiosKeys, EachKeyAndModifierGivesTheCodesTheBiosBuffers) {
  for (const Case& c : cases) {
    const auto key = hosts::biosKey(c.usage, c.state);
    // Text for the failure message only: it stays as it is when no key comes back and otherwise
    // takes four hex digits, such as 1E61.
    char got[16] = "nothing";
    if (key) std::snprintf(got, sizeof got, "%02X%02X", key->scan, key->character);
    // An expected none is checked on the optional itself, so a key returned with both bytes 0
    // would still fail here.
    if (c.ax == none) {
      EXPECT_FALSE(key.has_value()) << c.what << ": " << got;
    } else {
      // BiosKey takes the character first and the scan code second, the reverse of the order in
      // which the hex value reads. An empty optional is unequal to any key, so a missing key fails
      // here too.
      EXPECT_EQ(key, (hosts::BiosKey{static_cast<uint8_t>(c.ax & 0xFF), static_cast<uint8_t>(c.ax >> 8)}))
          << c.what << ": " << got;
    }
  }
}

// Every key with each modifier alone. The letters by the rows of the
// keyboard, whose scan codes run left to right; the digits and F1 to F10 by
// their runs; every other key written out.
struct Four {
  // A label for the failure message; the letters, the digits and F1 to F10 share one each, and the
  // usage printed beside it tells them apart.
  const char* what;
  int usage;
  // The AX values for no modifier, Shift, Ctrl and Alt, in that order, with none where nothing is
  // buffered. Inside this struct the names plain, ctrl and alt are these members and not the key
  // states above.
  uint16_t plain, shifted, ctrl, alt;
};

// Builds the list in four parts: 26 letters, 10 digits, F1 to F10 and the 49 keys written out.
// Only keys whose codes follow a run are computed, so an exception belongs in the written table.
std::vector<Four> everyKey() {
  std::vector<Four> keys;
  // Each row is given with the scan code of its leftmost letter. The first entry names std::pair
  // so that the type can be deduced; the bare braces after it take the same type.
  for (const auto& [letters, firstScan] : {std::pair{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}}) {
    for (int i = 0; letters[i]; ++i) {
      const char c = letters[i];
      // The position in the row gives the scan code: s is second in its row, so 0x1E + 1 = 0x1F
      // and the high byte makes 0x1F00.
      const uint16_t high = static_cast<uint16_t>((firstScan + i) << 8);
      // The usage follows the alphabet while the scan code follows the row. For q, 16 letters
      // after a, the values are 0x1071, 0x1051 with Shift, 0x1011 with Ctrl (17th letter) and
      // 0x1000 with Alt.
      keys.push_back({"a letter", u::a + (c - 'a'), static_cast<uint16_t>(high | c),
                      static_cast<uint16_t>(high | (c - 'a' + 'A')), static_cast<uint16_t>(high | (c - 'a' + 1)), high});
    }
  }
  // In keyboard order from 1 to 0, so the zero key comes last and has the closing parenthesis.
  const char* shiftedDigits = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    // The scan codes start at 2 for the key 1 and end at 0x0B for the key 0, where i is 9.
    const uint16_t high = static_cast<uint16_t>((2 + i) << 8);
    // Index 1 is the key 2 (NUL) and index 5 the key 6 (0x1E); the other digits buffer nothing
    // with Ctrl. The local name hides the key state ctrl inside this loop.
    const uint16_t ctrl = i == 1 ? 0x0300 : i == 5 ? 0x071E : 0;
    // Alt replaces the scan code by a run of its own with character 0: 0x7800 for the key 1 up to
    // 0x8100 for the key 0.
    keys.push_back({"a digit", u::digit1 + i, static_cast<uint16_t>(high | "1234567890"[i]),
                    static_cast<uint16_t>(high | shiftedDigits[i]), ctrl, static_cast<uint16_t>((0x78 + i) << 8)});
  }
  for (int i = 0; i < 10; ++i) {
    // Four separate runs of scan codes, one for each form, all with character 0. F10, where i is
    // 9, gives 0x4400, 0x5D00, 0x6700 and 0x7100. F11 and F12 don't continue these runs and stand
    // in the table below.
    keys.push_back({"F1 to F10", u::f1 + i, static_cast<uint16_t>((0x3B + i) << 8), static_cast<uint16_t>((0x54 + i) << 8),
                    static_cast<uint16_t>((0x5E + i) << 8), static_cast<uint16_t>((0x68 + i) << 8)});
  }
  // The columns are plain, Shift, Ctrl and Alt. Some keys share codes, such as Enter with keypad
  // Enter and the backslash with the ISO key, so a code alone does not identify a key.
  const Four others[] = {
      {"-", u::minus, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
      {"=", u::equals, 0x0D3D, 0x0D2B, none, 0x8300},
      {"Esc", u::escape, 0x011B, 0x011B, 0x011B, none},
      {"Backspace", u::backspace, 0x0E08, 0x0E08, 0x0E7F, none},
      {"Tab", u::tab, 0x0F09, 0x0F00, none, none},
      {"Enter", u::enter, 0x1C0D, 0x1C0D, 0x1C0A, none},
      {"Space", u::space, 0x3920, 0x3920, 0x3920, 0x3920},
      {"[", u::leftBracket, 0x1A5B, 0x1A7B, 0x1A1B, none},
      {"]", u::rightBracket, 0x1B5D, 0x1B7D, 0x1B1D, none},
      {"\\", u::backslash, 0x2B5C, 0x2B7C, 0x2B1C, none},
      {"ISO #~", u::nonUsHash, 0x2B5C, 0x2B7C, 0x2B1C, none},
      {";", u::semicolon, 0x273B, 0x273A, none, none},
      {"'", u::apostrophe, 0x2827, 0x2822, none, none},
      {"`", u::grave, 0x2960, 0x297E, none, none},
      {",", u::comma, 0x332C, 0x333C, none, none},
      {".", u::period, 0x342E, 0x343E, none, none},
      {"/", u::slash, 0x352F, 0x353F, none, none},
      {"102nd key", u::nonUsBackslash, 0x565C, 0x567C, none, none},
      {"F11", u::f11, 0x8500, 0x8700, 0x8900, 0x8B00},
      {"F12", u::f12, 0x8600, 0x8800, 0x8A00, 0x8C00},
      {"Print Screen", u::printScreen, none, none, 0x7200, none},
      {"Pause", u::pause, none, none, 0x4603, none},
      {"Break", u::cancel, 0x4603, 0x4603, 0x4603, none},
      {"Insert", u::insert, 0x5200, 0x5200, none, none},
      {"Home", u::home, 0x4700, 0x4700, 0x7700, none},
      {"Page Up", u::pageUp, 0x4900, 0x4900, 0x8400, none},
      {"Delete", u::del, 0x5300, 0x5300, none, none},
      {"End", u::end, 0x4F00, 0x4F00, 0x7500, none},
      {"Page Down", u::pageDown, 0x5100, 0x5100, 0x7600, none},
      {"Right", u::right, 0x4D00, 0x4D00, 0x7400, none},
      {"Left", u::left, 0x4B00, 0x4B00, 0x7300, none},
      {"Down", u::down, 0x5000, 0x5000, none, none},
      {"Up", u::up, 0x4800, 0x4800, none, none},
      // the keypad without NumLock; Shift gives its digit
      {"keypad 1", u::kp1, 0x4F00, 0x4F31, 0x7500, none},
      {"keypad 2", 0x5A, 0x5000, 0x5032, none, none},
      {"keypad 3", 0x5B, 0x5100, 0x5133, 0x7600, none},
      {"keypad 4", 0x5C, 0x4B00, 0x4B34, 0x7300, none},
      {"keypad 5", 0x5D, none, 0x4C35, none, none},
      {"keypad 6", 0x5E, 0x4D00, 0x4D36, 0x7400, none},
      {"keypad 7", 0x5F, 0x4700, 0x4737, 0x7700, none},
      {"keypad 8", 0x60, 0x4800, 0x4838, none, none},
      {"keypad 9", u::kp9, 0x4900, 0x4939, 0x8400, none},
      {"keypad 0", u::kp0, 0x5200, 0x5230, none, none},
      {"keypad .", u::kpPeriod, 0x5300, 0x532E, none, none},
      {"keypad /", u::kpDivide, 0x352F, 0x352F, none, none},
      {"keypad *", u::kpMultiply, 0x372A, 0x372A, none, none},
      {"keypad -", u::kpMinus, 0x4A2D, 0x4A2D, none, none},
      {"keypad +", u::kpPlus, 0x4E2B, 0x4E2B, none, none},
      {"keypad Enter", u::kpEnter, 0x1C0D, 0x1C0D, 0x1C0A, none},
  };
  keys.insert(keys.end(), std::begin(others), std::end(others));
  return keys;
}

// 95 keys in four states make 380 lookups, each with a definite expectation, so the combinations
// that must stay silent are checked as well.
TEST(BiosKeys, EveryKeyWithEachModifierAlone) {
  const std::vector<Four> keys = everyKey();
  // A row lost from the table or a run cut short would otherwise just shrink the test without a
  // failure.
  EXPECT_EQ(keys.size(), 26u + 10u + 10u + 49u);
  for (const Four& k : keys) {
    // Pairs each state with its column; the bare names are the key states and those after k. the
    // expected values. No lock is on in any of them.
    const std::pair<KeyState, uint16_t> forms[] = {{plain, k.plain}, {shift, k.shifted}, {ctrl, k.ctrl}, {alt, k.alt}};
    for (const auto& [state, ax] : forms) {
      const auto key = hosts::biosKey(k.usage, state);
      // Puts the two bytes back into one AX value, scan code high, and turns an empty result into
      // none so that one comparison serves both outcomes.
      const uint16_t got = key ? static_cast<uint16_t>(key->scan << 8 | key->character) : none;
      // std::hex stays in force for the rest of the message, which does not matter for the flags,
      // as they print as 0 or 1 either way.
      EXPECT_EQ(got, ax) << k.what << " (usage " << std::hex << k.usage << ") shift " << state.shift << " ctrl "
                         << state.ctrl << " alt " << state.alt;
    }
  }
}

}  // namespace
