// Keys by name as --key and run files write them, and the run file's text of
// a key that has no name.
#include <gtest/gtest.h>

#include "hosts/keys/key_names.h"

namespace {

using hosts::BiosKey;

struct Named {
  const char* name;
  std::optional<BiosKey> key;  // character, scan code
};

const Named names[] = {
    {"esc", BiosKey{0x1B, 0x01}},      {"enter", BiosKey{0x0D, 0x1C}},  {"space", BiosKey{0x20, 0x39}},
    {"0", BiosKey{'0', 0x0B}},         {"1", BiosKey{'1', 0x02}},       {"9", BiosKey{'9', 0x0A}},
    {"a", BiosKey{'a', 0x1E}},         {"m", BiosKey{'m', 0x32}},       {"z", BiosKey{'z', 0x2C}},
    {"ctrl-c", BiosKey{0x03, 0x2E}},   {"ctrl-break", BiosKey{0x03, 0x46}},
    {"up", BiosKey{0, 0x48}},          {"down", BiosKey{0, 0x50}},      {"left", BiosKey{0, 0x4B}},
    {"right", BiosKey{0, 0x4D}},       {"f1", BiosKey{0, 0x3B}},        {"f9", BiosKey{0, 0x43}},
    {"f10", BiosKey{0, 0x44}},
    // not in the list
    {"f0", std::nullopt},              {"f11", std::nullopt},           {"f100", std::nullopt},
    {"f1x", std::nullopt},              {"fx", std::nullopt},            {"10", std::nullopt},
    {"aa", std::nullopt},              {"A", std::nullopt},             {"Esc", std::nullopt},
    {"esc ", std::nullopt},            {"", std::nullopt},              {"ctrl-d", std::nullopt},
    {"{", std::nullopt},               {"/", std::nullopt},             {"`", std::nullopt},
};

TEST(KeyNames, EachNameIsItsKeyAndNoOtherNameIsAKey) {
  for (const Named& n : names) EXPECT_EQ(hosts::keyByName(n.name), n.key) << '"' << n.name << '"';
}

TEST(KeyNames, AKeyIsWrittenByItsNameElseAsTwoHexBytesAndReadBackInAnyCase) {
  for (const Named& n : names) {
    if (!n.key) continue;
    EXPECT_EQ(hosts::keyText(*n.key), n.name);
    EXPECT_EQ(hosts::keyFromText(n.name), n.key) << n.name;
  }
  // every digit, letter and function key by its name too
  for (const char* runs : {"0123456789", "abcdefghijklmnopqrstuvwxyz"}) {
    for (const char* c = runs; *c; ++c) EXPECT_EQ(hosts::keyText(*hosts::keyByName(std::string(1, *c))), std::string(1, *c));
  }
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "f" + std::to_string(n);
    EXPECT_EQ(hosts::keyText(*hosts::keyByName(name)), name);
  }
  struct Text {
    BiosKey key;
    const char* text;
  };
  const Text unnamed[] = {{{'A', 0x1E}, "41:1e"}, {{0x0A, 0x1C}, "0a:1c"}, {{0, 0x85}, "00:85"}, {{0xFF, 0xFF}, "ff:ff"}};
  for (const Text& t : unnamed) {
    EXPECT_EQ(hosts::keyText(t.key), t.text);
    EXPECT_EQ(hosts::keyFromText(t.text), t.key) << t.text;
  }
  EXPECT_EQ(hosts::keyFromText("ESC"), hosts::keyByName("esc"));
  EXPECT_EQ(hosts::keyFromText("Ctrl-Break"), hosts::keyByName("ctrl-break"));
  EXPECT_EQ(hosts::keyFromText("AF:Fa"), (BiosKey{0xAF, 0xFA}));
  EXPECT_EQ(hosts::keyFromText("9e:0d"), (BiosKey{0x9E, 0x0D}));
  for (const char* bad : {"4g:1e", "41-1e", "41:1", "041:1e", ":1e00", "41:1e ", "xx", ""}) {
    EXPECT_EQ(hosts::keyFromText(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
