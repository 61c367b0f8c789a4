// Input quoted in a message reaches the terminal as text, never as control.
#include <gtest/gtest.h>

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

}  // namespace
