// Keys by name as --key and run files write them, and the run file's text of
// a key that has no name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "hosts/keys/key_names.h"

namespace {

using hosts::BiosKey;

// Checks the mapping between key names and BIOS key pairs in both directions, and the hex form
// used where a key has no name. One table drives the lookup test and the round trip through
// keyText and keyFromText; its entries without a key are strings the lookup must turn down. The
// last test splits the help string into names and compares that set with what keyByName accepts.
struct Named {
  const char* name;
  std::optional<BiosKey> key;  // character, scan code
};

// A row with a key must hold the name keyText writes, since the round trip compares against it.
// The rows ctrl-c and ctrl-break share character 0x03 and differ only in scan code, so a lookup by
// character alone would mix them up.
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
  // A name needs both bytes to match: 'A' has the scan code of "a" and 0x0A that of "enter", yet
  // each is written in hex.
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

// The list the help texts give names every key and no other name.
TEST(KeyNames, TheHelpsListIsEveryKeyAndNoOther) {
  // Its names, the ranges (0-9, a-z, f1-f10) spelled out.
  std::string list = hosts::keyNamesHelp;
  for (size_t at; (at = list.find(" or ")) != std::string::npos;) list.replace(at, 4, ", ");
  std::set<std::string> listed;
  for (size_t start = 0; start < list.size();) {
    // For the last item find returns npos, which min cuts to the string's length; start then lies
    // beyond it and the loop ends.
    const size_t end = std::min(list.find(", ", start), list.size());
    const std::string item = list.substr(start, end - start);
    start = end + 2;
    if (item.size() == 3 && item[1] == '-') {
      for (char c = item[0]; c <= item[2]; ++c) listed.insert(std::string(1, c));
    } else if (const size_t dash = item.find("-f"); item[0] == 'f' && dash != std::string::npos) {
      // stoi stops at the first character that is no digit, so "f1-f10" gives 1 from "1-f10" and
      // 10 from the text after "-f".
      for (int n = std::stoi(item.substr(1)); n <= std::stoi(item.substr(dash + 2)); ++n) listed.insert("f" + std::to_string(n));
    } else {
      listed.insert(item);
    }
  }
  // Every name of one character or a function key's, and the words listed.
  std::set<std::string> candidates = listed;
  // These go beyond the list on purpose: without them, a name that is accepted but missing from
  // the help would go unnoticed.
  for (char c = '!'; c <= '~'; ++c) candidates.insert(std::string(1, c));
  for (int n = 0; n < 100; ++n) candidates.insert("f" + std::to_string(n));
  std::set<std::string> keys;
  for (const std::string& name : candidates) {
    if (hosts::keyByName(name)) keys.insert(name);
  }
  EXPECT_EQ(listed, keys);
}

}  // namespace
