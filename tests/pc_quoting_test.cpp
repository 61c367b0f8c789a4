// Input quoted in a message reaches the terminal as text, never as control.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pc/quoting.h"

namespace {

TEST(Quoting, BytesATerminalWouldActOnAreWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"run.txt", "run.txt"},
      {"", ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},  // UTF-8 stays
      {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},                                              // title set
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},  // so that \x1B typed in is told from the byte
      {std::string("nul\0z", 5), "nul\\x00z"},
      {"del\x7F", "del\\x7F"},
      {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},  // C1 CSI in UTF-8
      {"\x9B" "31m", "\\x9B31m"},           // C1 CSI as one byte
      {"\xFF\xC0\xAF", "\\xFF\\xC0\\xAF"},  // not UTF-8, overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xED\xBF\xBF", "\\xED\\xBF\\xBF"},  // the last surrogate
      {"cut \xE2\x82", "cut \\xE2\\x82"},   // a sequence cut short
      // each length's smallest and largest code point, and one past them
      {"\xC2\xA0 \xDF\xBF", "\xC2\xA0 \xDF\xBF"},
      {"\xE0\xA0\x80 \xEF\xBF\xBD", "\xE0\xA0\x80 \xEF\xBF\xBD"},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},          // U+07FF in three bytes
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // U+FFFF in four
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xC1\xBF \xF5\x80\x80\x80", "\\xC1\\xBF \\xF5\\x80\\x80\\x80"},  // leads no sequence has
      {"\xE2\x82\xC0", "\\xE2\\x82\\xC0"},          // a continuation that is none
      {"abc\xE2\x80\xAE" "cba", "abc\\u{202E}cba"},  // right-to-left override
  };
  for (const auto& [input, shown] : cases) EXPECT_EQ(pc::escaped(input), shown) << shown;
  EXPECT_EQ(pc::quoted("x\x1B"), "'x\\x1B'");
}

// A code point as UTF-8 (two or three bytes are enough here).
std::string utf8(unsigned code) {
  std::string out;
  if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
  }
  out += static_cast<char>(0x80 | (code & 0x3F));
  return out;
}

// Each mark that turns the text around it (a file name that reads backwards)
// is shown by its number; its neighbours are plain text.
TEST(Quoting, EveryMarkThatReordersTextIsShownByItsNumber) {
  const unsigned marks[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                            0x2066, 0x2067, 0x2068, 0x2069};
  for (unsigned code : marks) {
    char shown[16];
    std::snprintf(shown, sizeof shown, "\\u{%04X}", code);
    EXPECT_EQ(pc::escaped("a" + utf8(code) + "b"), std::string("a") + shown + "b") << shown;
  }
  for (unsigned code : {0x061Bu, 0x061Du, 0x200Du, 0x2010u, 0x2029u, 0x202Fu, 0x2065u, 0x206Au}) {
    EXPECT_EQ(pc::escaped(utf8(code)), utf8(code)) << std::hex << code;
  }
}

}  // namespace
