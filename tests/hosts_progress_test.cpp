// The capture's progress line: what it leaves out on a narrow terminal, and
// which terminals get control sequences.
#include <gtest/gtest.h>

#include <string>

#include "hosts/capture/progress.h"

namespace {

TEST(ProgressLine, ANarrowTerminalLosesTheLeastUsefulPartsFirstAndNeverWraps) {
  // 1234 of 7693 refreshes, 1 s in: 17.6 s of the intro at 17.6x.
  const std::pair<size_t, std::string> widths[] = {
      {SIZE_MAX, "refresh 1234, 0:18 of the intro (16%), 17.6x real time, 0:05 left"},
      {65, "refresh 1234, 0:18 of the intro (16%), 17.6x real time, 0:05 left"},
      {64, "refresh 1234, 0:18 of the intro (16%), 0:05 left"},
      {48, "refresh 1234, 0:18 of the intro (16%), 0:05 left"},
      {47, "refresh 1234 (16%), 0:05 left"},
      {29, "refresh 1234 (16%), 0:05 left"},
      {28, "refresh 1234 (16%)"},
      {17, "refresh 1234"},
      {12, "refresh 1234"},
      {7, "refresh"},
  };
  for (const auto& [width, line] : widths) {
    EXPECT_EQ(hosts::progressLine(1234, hosts::automaticRunRefreshes, 1.0, width), line) << width << " columns";
  }
  EXPECT_EQ(hosts::progressLine(50, 0, 1.0, 30), "refresh 50, 0:01 of the intro") << "no total, no share";
  // A run that goes on past the total it was expected to end at (a loop, keys
  // that kept it going): no share above 100 % and no time left below zero.
  EXPECT_EQ(hosts::progressLine(8000, hosts::automaticRunRefreshes, 1.0, SIZE_MAX),
            "refresh 8000, 1:54 of the intro, 114.1x real time");
}

TEST(ProgressLine, OnlyATerminalThatNamesItsTypeAndIsNotDumbGetsControlSequences) {
  const std::pair<const char*, bool> terms[] = {
      {nullptr, false}, {"", false}, {"dumb", false}, {"xterm-256color", true}, {"linux", true}, {"screen", true},
  };
  for (const auto& [term, takes] : terms) {
    EXPECT_EQ(hosts::terminalTakesControls(term), takes) << (term ? term : "no TERM");
  }
}

}  // namespace
