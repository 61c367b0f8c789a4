// The BIOS's codes for the keys of a US PC keyboard, as INT 16h function 0
// returns them in AX, against the usages that SDL and browsers report.
#include <gtest/gtest.h>

#include <cstdio>

#include "hosts/keys/bios_keys.h"

namespace {

using hosts::KeyState;
namespace u = hosts::usage;

// Runs a table of key presses through hosts::biosKey and compares each answer with the AX value
// expected from the BIOS. A case pairs a usage number with one of the modifier states named first,
// and 0 stands for a press that puts nothing in the buffer. The single test splits AX into scan
// code and character, or expects an empty result where the table says 0. Designated initialisers
// must keep the order in which KeyState declares its fields: shift, ctrl, alt, capsLock, numLock.
constexpr KeyState plain{};
// Shift changes the character and mostly leaves the scan code alone, as 0x1E61 to 0x1E41 for the
// letter a. Function keys change the scan code instead: F1 goes from 0x3B00 to 0x5400.
constexpr KeyState shift{.shift = true};
// Ctrl turns letters into control codes, a into 1 and z into 0x1A. Among the digits only 2 and 6
// give a code, and several other keys give nothing at all.
constexpr KeyState ctrl{.ctrl = true};
// Alt sets the character to 0, so the scan code alone has to tell the keys apart. Letters keep
// theirs, digits move to another range (1 gives 0x7800), and Space is an exception that still
// returns 0x3920.
constexpr KeyState alt{.alt = true};
// CapsLock acts on letters only: a becomes 0x1E41, while 1 stays 0x0231.
constexpr KeyState caps{.capsLock = true};
// Shift and CapsLock cancel out on a letter, which comes back in lower case as 0x1E61.
constexpr KeyState capsShift{.shift = true, .capsLock = true};
// NumLock makes keypad 8 a digit, 0x4838 in place of 0x4800. The separate Up key has a usage of
// its own and must stay 0x4800.
constexpr KeyState num{.numLock = true};
// Shift reverses NumLock on the keypad, so keypad 8 is the arrow 0x4800 again. Without NumLock,
// Shift gives the digit.
constexpr KeyState numShift{.shift = true, .numLock = true};
// Alt is looked at before Ctrl: the letter a gives 0x1E00, not the control code 0x1E01.
constexpr KeyState ctrlAlt{.ctrl = true, .alt = true};
// Ctrl outranks Shift: the letter a gives 0x1E01, the same as without Shift.
constexpr KeyState ctrlShift{.shift = true, .ctrl = true};
// Ctrl outranks NumLock too: keypad 1 gives 0x7500, not the digit 0x4F31.
constexpr KeyState numCtrl{.ctrl = true, .numLock = true};

// Zero can serve as the mark because no key in the table has both a scan code and a character of
// 0. Ctrl-2 has the character 0 but still counts as a key, 0x0300.
constexpr uint16_t none = 0;  // the BIOS buffers nothing

// One key press and its answer. For the letter a, 0x1E61 means scan code 0x1E and character 0x61.
struct Case {
  const char* what;
  // Signed and wider than a byte, so that the table can also hold -1 and 0x1000, which must give
  // no key and not be taken as an index.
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

TEST(BiosKeys, EachKeyAndModifierGivesTheCodesTheBiosBuffers) {
  for (const Case& c : cases) {
    const auto key = hosts::biosKey(c.usage, c.state);
    // This text stays in place when no key comes back, so a failure message can print it either
    // way.
    char got[16] = "nothing";
    // Scan code first, so the four digits read like the AX values in the table.
    if (key) std::snprintf(got, sizeof got, "%02X%02X", key->scan, key->character);
    if (c.ax == none) {
      // The result must be empty. A key whose two bytes are both 0 would not pass, although its AX
      // would equal the mark.
      EXPECT_FALSE(key.has_value()) << c.what << ": " << got;
    } else {
      // BiosKey takes the character first and the scan code second, the reverse of how AX reads,
      // so the low byte is passed first. An empty result compares unequal and fails here without
      // being dereferenced.
      EXPECT_EQ(key, (hosts::BiosKey{static_cast<uint8_t>(c.ax & 0xFF), static_cast<uint8_t>(c.ax >> 8)}))
          << c.what << ": " << got;
    }
  }
}

}  // namespace
