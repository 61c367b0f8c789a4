// The capture's progress line: what it leaves out on a narrow terminal,
// which terminals get control sequences, and when it is redrawn.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/capture/progress.h"
#include "hosts/outputs/signal_cleanup.h"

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

// A terminal that is a memory stream (it says no width: COLUMNS does), and
// a wall clock the test moves on.
struct Terminal {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  size_t read = 0;
  hosts::Progress::Clock::time_point now{};
  ~Terminal() {
    std::fclose(out);
    std::free(text);
  }
  hosts::Progress::Now clock() {
    return [this] { return now; };
  }
  // What was written since the last look.
  std::string written() {
    std::fflush(out);
    std::string fresh(text + read, size - read);
    read = size;
    return fresh;
  }
};

pc::Snapshot at(int64_t refresh) { return {refresh, 0, nullptr, nullptr}; }

TEST(ProgressRedraw, DrawsAtOnceThenAQuarterSecondAfterEachDrawWithinTheTerminalsWidth) {
  // As wide as the first line: drawn in one column less, it loses a part.
  ::setenv("COLUMNS", "33", 1);
  ASSERT_EQ(hosts::progressLine(0, hosts::automaticRunRefreshes, 0, SIZE_MAX).size(), 33u);
  Terminal terminal;
  const int64_t total = hosts::automaticRunRefreshes;
  using std::chrono::milliseconds;
  const auto start = terminal.now;
  hosts::Progress progress(terminal.out, total, true, terminal.clock());
  struct Step {
    int ms;
    int64_t refresh;
    bool drawn;
  };
  // After a stall (at 2,000 ms) the next draw is a quarter second on, not at
  // once to make up for the ones missed.
  const Step steps[] = {{0, 0, true},      {100, 7, false},   {249, 17, false}, {250, 700, true},
                        {400, 800, false}, {500, 1400, true}, {2000, 2000, true}, {2100, 2100, false},
                        {2250, 2200, true}};
  for (const Step& step : steps) {
    terminal.now = start + milliseconds(step.ms);
    progress.frame(at(step.refresh));
    // One column short of the 33: a line that fills the last one wraps.
    const std::string want =
        step.drawn ? "\r" + hosts::progressLine(step.refresh, total, step.ms / 1000.0, 32) + "\033[K" : "";
    EXPECT_EQ(terminal.written(), want) << "at " << step.ms << " ms, refresh " << step.refresh;
  }
  progress.clear();
  EXPECT_EQ(terminal.written(), "\r\033[K");
  progress.clear();
  EXPECT_EQ(terminal.written(), "") << "a line cleared once";
}

// A terminal that says no width is taken at COLUMNS, else at the usual 80.
TEST(ProgressRedraw, AWidthThatNobodySaysIsTheUsual80) {
  const std::pair<const char*, size_t> cases[] = {
      {nullptr, 80}, {"40", 40}, {"0", 80}, {"wide", 80},
  };
  for (const auto& [columns, width] : cases) {
    if (columns) {
      ::setenv("COLUMNS", columns, 1);
    } else {
      ::unsetenv("COLUMNS");
    }
    Terminal terminal;
    hosts::Progress progress(terminal.out, hosts::automaticRunRefreshes, true, terminal.clock());
    progress.frame(at(0));
    terminal.written();
    // The line of 66 characters whose parts go one by one below 65 columns.
    terminal.now += std::chrono::seconds(1);
    progress.frame(at(1234));
    const std::string line = hosts::progressLine(1234, hosts::automaticRunRefreshes, 1.0, width - 1);
    EXPECT_EQ(terminal.written(), "\r" + line + "\033[K") << (columns ? columns : "no COLUMNS");
  }
}

// Without control sequences, blanks take away what a longer line left, and
// the clearing covers the longest line drawn.
TEST(ProgressRedraw, ADumbTerminalsShorterLineAndClearingCoverTheLongestLineDrawn) {
  ::setenv("COLUMNS", "200", 1);
  Terminal terminal;
  const auto start = terminal.now;
  {
    hosts::Progress progress(terminal.out, 0, false, terminal.clock());
    progress.frame(at(123456));
    const std::string longer = hosts::progressLine(123456, 0, 0, 199);
    EXPECT_EQ(terminal.written(), "\r" + longer);
    terminal.now = start + std::chrono::seconds(1);
    progress.frame(at(0));
    const std::string shorter = hosts::progressLine(0, 0, 1.0, 199);
    ASSERT_LT(shorter.size(), longer.size());
    EXPECT_EQ(terminal.written(), "\r" + shorter + std::string(longer.size() - shorter.size(), ' '));
  }
  EXPECT_EQ(terminal.written(), "\r" + std::string(hosts::progressLine(123456, 0, 0, 199).size(), ' ') + "\r")
      << "the line taken away as the progress goes";
}

// A progress that never drew leaves nothing to take away.
TEST(ProgressRedraw, NothingDrawnNothingCleared) {
  Terminal terminal;
  { hosts::Progress progress(terminal.out, 0, true, terminal.clock()); }
  EXPECT_EQ(terminal.written(), "");
}

// A stop that comes while a line is being written: the signal's message
// still starts on a line of its own (the terminal here is a stream whose
// every write raises SIGINT).
TEST(ProgressRedrawDeathTest, AStopWhileTheLineIsWrittenTakesItAwayBeforeItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool controls : {true, false}) {
    EXPECT_EXIT(
        {
          hosts::installSignalCleanup();
          cookie_io_functions_t raising{};
          raising.write = [](void*, const char*, size_t size) -> ssize_t {
            ::raise(SIGINT);
            return static_cast<ssize_t>(size);
          };
          std::FILE* out = fopencookie(nullptr, "w", raising);
          hosts::Progress progress(out, 0, controls, [] { return hosts::Progress::Clock::time_point{}; });
          progress.frame(at(5));
        },
        testing::KilledBySignal(SIGINT),
        controls ? "^\r\033\\[Koldintro-capture: stopped by SIGINT" : "^\r {10,}\roldintro-capture: stopped by SIGINT")
        << (controls ? "a terminal that takes \\033[K" : "a dumb one");
  }
}

}  // namespace
