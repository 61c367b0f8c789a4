// The PC's other services: keyboard buffer, timer tick and vector 1Ch, heap,
// command line and the random generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/program.h"
#include "music/songs.h"
#include "state/program_state.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using testing_support::TestHost;

namespace {

// Sets up the tests that need no arguments, seed or heap size of their own. The pc functions name
// no machine and work on the one powered on, so SetUp powers on anew before each test, with a
// fresh host. The tests that need other settings declare a host and power on themselves.
struct PcTest : ::testing::Test {
  TestHost host;
  void SetUp() override { testing_support::powerOnForTest(host); }
};

// A key whose character is zero takes two reads, 0 and then its scan code, so three typed keys
// give four codes here. Ctrl-C carries the character 3 and takes one read, like a letter.
TEST_F(PcTest, ExtendedKeysArriveAsZeroThenTheirScanCode) {
  ASSERT_FALSE(pc::keyPressed());
  ASSERT_TRUE(pc::typeKey('a', 0x1E));
  ASSERT_TRUE(pc::typeKey(0, 0x48));  // cursor up
  ASSERT_TRUE(pc::typeKey(3, 0x2E));  // Ctrl-C
  EXPECT_TRUE(pc::keyPressed());
  EXPECT_EQ(pc::readKey(), 'a');
  EXPECT_EQ(pc::readKey(), 0);
  EXPECT_TRUE(pc::keyPressed());  // the second code is still to come
  EXPECT_EQ(pc::readKey(), 0x48);
  EXPECT_EQ(pc::readKey(), 3);
  EXPECT_FALSE(pc::keyPressed());
}

// The buffer holds 15 keys. The sixteenth is refused through typeKey's result and replaces
// nothing: the reads still give 'a' to 'o' in order.
TEST_F(PcTest, AFullBufferDropsTheKey) {
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(pc::typeKey(static_cast<uint8_t>('a' + i), 0));
  EXPECT_FALSE(pc::typeKey('z', 0));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(pc::readKey(), 'a' + i);
  EXPECT_FALSE(pc::keyPressed());
}

TEST_F(PcTest, CtrlBreakIsCodeThreeOnceTheBreakCheckIsOff) {
  pc::setBreakCheck(false);
  pc::typeKey(3, pc::ctrlBreakScanCode);
  // The program returns normally, so the exit code is 0: with the check off the key is an ordinary
  // code.
  EXPECT_EQ(pc::run([] { EXPECT_EQ(pc::readKey(), 3); }), 0);
  pc::setBreakCheck(true);
  pc::typeKey(3, pc::ctrlBreakScanCode);
  // With the check on, merely asking whether a key waits ends the program with 255; no read is
  // needed.
  EXPECT_EQ(pc::run([] { pc::keyPressed(); }), 255);
}

// At namespace scope because the vector holds a plain function, which cannot carry a counter
// along.
int ticks = 0;
void countTick() { ++ticks; }

// The port reads move the virtual clock, and the handler runs for each tick passed on the way. The
// 18th tick falls at 18 * 54,925,401 = 988,657,218 ns, the 19th only after 1.04 s.
TEST_F(PcTest, TimerTicksCallVector1ChAtThePitRate) {
  EXPECT_NE(pc::getVector(pc::timerTickVector), nullptr);
  pc::setVector(pc::timerTickVector, countTick);
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countTick);
  // One virtual second of status polling.
  while (pc::now() < 1'000'000'000) pc::inPort(0x3DA);
  EXPECT_EQ(ticks, 18);  // 18.2065 Hz
  EXPECT_EQ(pc::tickTime(1), 54'925'401);  // 65,536 / 1,193,182 s, in whole ns
}

// Sizes are rounded up to 16 bytes: 64,000 is a multiple already, so b follows a directly, while
// 2,900 takes 182 paragraphs, 2,912 bytes, before c.
TEST_F(PcTest, HeapBlocksArePlacedInOrderOnParagraphs) {
  auto* a = static_cast<uint8_t*>(pc::heapAlloc(64000));
  auto* b = static_cast<uint8_t*>(pc::heapAlloc(2900));
  auto* c = static_cast<uint8_t*>(pc::heapAlloc(17000));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(b, a + 64000);
  EXPECT_EQ(c, b + 2912);
}

TEST(PcHeap, AnAllocationThatDoesNotFitEndsTheProgramWith203BeforeAnyModeSet) {
  // Room for no block, for one of 64,000 bytes, or for that and one of 2,912, each time with 1,000
  // bytes over, so that the failure comes at different allocations.
  for (size_t free : {1000u, 64000u + 1000u, 64000u + 2912u + 1000u}) {
    TestHost host;
    pc::MachineConfig config;
    config.heapBytes = free;
    pc::powerOn(host, config);
    ::testing::internal::CaptureStderr();
    // pc::run hands back the exit code instead of ending the test process, so the report can be
    // read afterwards.
    EXPECT_EQ(pc::run(intro::runIntro), 203) << free;
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("Runtime error 203"), std::string::npos) << report;
    EXPECT_NE(report.find("heap overflow"), std::string::npos) << report;
    EXPECT_TRUE(host.modes.empty()) << "no window may open";
  }
}

TEST(PcHeap, AHeapThatHoldsTheBlocksExactlyIsEnoughAndOneByteLessIsNot) {
  // Rounds up to whole paragraphs, as the heap does: 2,900 becomes 2,915 / 16 * 16 = 2,912.
  const auto paragraphs = [](size_t bytes) { return (bytes + 15) / 16 * 16; };
  // Each block is rounded by itself before adding; rounding the sum once could come out too small.
  const size_t exact = paragraphs(intro::pictureBufferSize) + paragraphs(intro::playerImageSize) +
                       paragraphs(intro::plasmaFieldSize);
  for (const auto& [free, code] : {std::pair<size_t, int>{exact, 0}, {exact - 1, 203}}) {
    TestHost host;
    pc::MachineConfig config;
    config.heapBytes = free;
    pc::powerOn(host, config);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pc::run(intro::startup), code) << free << " bytes free";
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The report must appear exactly when the code is 203, so a successful start is also checked
    // for not printing it.
    EXPECT_EQ(report.find("Runtime error 203") != std::string::npos, code == 203) << free << ": " << report;
  }
}

// The conventional memory a user gives: bytes from 0 to all 640 KiB, digits alone.
TEST(PcHeap, TheConventionalMemoryGivenIsDigitsUpToAll640KiB) {
  // The limit is 640 * 1,024 = 655,360 and is itself allowed. One leading zero is accepted, making
  // seven digits.
  const std::pair<const char*, size_t> taken[] = {{"655360", 655360}, {"0655360", 655360}, {"99999", 99999}, {"0", 0}};
  for (const auto& [text, bytes] : taken) {
    ::setenv("OLDINTRO_CONVENTIONAL_MEMORY", text, 1);
    // The argument 7 is the default. It is none of the values in the table, so falling back to it
    // would show.
    EXPECT_EQ(pc::conventionalMemoryFromEnvironment(7), bytes) << text;
  }
  // One byte too many, an exponent, a sign, a unit, and eight digits: the last is refused although
  // its value would be in range.
  for (const char* text : {"655361", "1e3", "-1", "64k", "00655360"}) {
    ::setenv("OLDINTRO_CONVENTIONAL_MEMORY", text, 1);
    EXPECT_THROW(pc::conventionalMemoryFromEnvironment(7), std::invalid_argument) << text;
  }
  ::setenv("OLDINTRO_CONVENTIONAL_MEMORY", "", 1);
  EXPECT_EQ(pc::conventionalMemoryFromEnvironment(7), 7u) << "empty: the default";
  ::unsetenv("OLDINTRO_CONVENTIONAL_MEMORY");
  // With the variable removed the default holds too, and later tests start without it.
  EXPECT_EQ(pc::conventionalMemoryFromEnvironment(7), 7u);
}

// The arguments of one start, and the value that intro::autoExit must have after it.
struct CommandLineCase {
  std::vector<std::string> arguments;
  uint8_t autoExit;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// An autoExit of 0 means endless mode. Running startup alone is enough, since the flag is set by
// the time it returns.
TEST_P(CommandLine, OnlyASingleLOrBigLSelectsEndlessMode) {
  TestHost host;
  testing_support::powerOnForTest(host, GetParam().arguments);
  pc::run(intro::startup);
  EXPECT_EQ(intro::autoExit, GetParam().autoExit);
}

// The arguments are judged after splitting: "  L  " leaves the single word L and gives 0, while "l
// l" becomes two words and gives 1, just as two separate arguments do.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
                         ::testing::Values(CommandLineCase{{}, 1}, CommandLineCase{{"l"}, 0},
                                           CommandLineCase{{"L"}, 0}, CommandLineCase{{"ll"}, 1},
                                           CommandLineCase{{"-l"}, 1}, CommandLineCase{{"l", "l"}, 1},
                                           CommandLineCase{{"loop"}, 1}, CommandLineCase{{"l l"}, 1},
                                           CommandLineCase{{"  L  "}, 0}),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the arguments themselves, with blanks and dashes, cannot
                           // serve.
                           return "case" + std::to_string(info.index);
                         });

// xoshiro256** from four words of SplitMix64 (whose first words from 0 are the
// published e220a8397b1dcdaf, 6e789e6aa1b965f4, ...): the draws of a seed stay
// the same from one version to the next, so that a kept run replays.
// The run time's arguments from DOS's one command tail: the arguments joined
// by blanks, cut at 126 characters, split again at blanks and tabs.
TEST(PcCommandLine, TheTailIsCutAt126CharactersAndSplitAtBlanksAndTabs) {
  struct Case {
    std::vector<std::string> given, taken;
  };
  const std::string a126(126, 'a');
  // The joining blanks count towards the 126. After 100 c's and a blank, 25 of the 30 d's fit;
  // after 125 c's the blank is the last character, and "de" is lost whole. Empty and blank
  // arguments leave no word.
  const Case cases[] = {
      {{}, {}},
      {{"one", "two"}, {"one", "two"}},
      {{"  one\ttwo  ", "\t"}, {"one", "two"}},
      {{"", "x"}, {"x"}},
      {{a126}, {a126}},
      {{a126 + "b"}, {a126}},
      {{std::string(100, 'c'), std::string(30, 'd')}, {std::string(100, 'c'), std::string(25, 'd')}},
      {{std::string(125, 'c'), "de"}, {std::string(125, 'c')}},
  };
  for (const Case& c : cases) {
    TestHost host;
    testing_support::powerOnForTest(host, c.given);
    std::vector<std::string> taken;
    // Arguments are numbered from 1 to argCount inclusive; index 0 and the index past the last
    // give an empty text, as checked below.
    for (int i = 1; i <= pc::argCount(); ++i) taken.emplace_back(pc::argText(i));
    EXPECT_EQ(taken, c.taken) << c.given.size() << " arguments";
    EXPECT_EQ(pc::argText(0), "");
    EXPECT_EQ(pc::argText(pc::argCount() + 1), "");
  }
}

TEST(PcRandom, ASeedGivesTheDrawsOfXoshiro256StarStarSeededBySplitMix64) {
  struct Draws {
    uint64_t seed;
    uint64_t top53[6];  // each draw's 53 high bits, which randomUnit keeps
  };
  // Six draws: a change to the last state word shows from the fourth on.
  const Draws cases[] = {{0,
                          {0x133d8be6d96ebe, 0x17edc3ef092ac8, 0x34bf093a9267c, 0xd54b29e24c5a5, 0x1774b5a943f085,
                           0x1ffdf06ebb3d79}},
                         {~0ULL,
                          {0x11eaa41aa54fd5, 0x188ed403195430, 0x103bc6381a4c08, 0x17ecb1afc0cbe7, 0x1226b27fb43794,
                           0x176a6bd2728374}}};
  for (const Draws& c : cases) {
    TestHost host;
    testing_support::powerOnForTest(host, {}, c.seed);
    // Multiplying by 2^53 undoes randomUnit's scaling exactly, because a double holds 53
    // significant bits. The cast therefore loses nothing, and the draws can be compared as
    // integers.
    for (uint64_t expected : c.top53) EXPECT_EQ(static_cast<uint64_t>(pc::randomUnit() * 0x1.0p53), expected) << c.seed;
  }
}

TEST(PcRandom, SeedRandomRepeatsForTheSameSeedAndClock) {
  std::vector<uint32_t> runs[2];
  // Each run powers on afresh with seed 77, so seedRandom meets the same seed and the same clock
  // both times.
  for (auto& run : runs) {
    TestHost host;
    testing_support::powerOnForTest(host, {}, 77);
    pc::seedRandom();
    for (int i = 0; i < 50; ++i) run.push_back(pc::randomBelow(1000));
  }
  EXPECT_EQ(runs[0], runs[1]);
  for (uint32_t v : runs[0]) EXPECT_LT(v, 1000u);
  // The range is half open: 0 may occur, 1 may not.
  for (int i = 0; i < 1000; ++i) {
    const double u = pc::randomUnit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

}  // namespace

namespace {

// The sound's sample clock against exact rational arithmetic, also far beyond
// the hours a run lasts (where 64-bit products would overflow).
__extension__ typedef __int128 Wide;

TEST(PcClock, SampleTimesHoldForRunsOfDays) {
  // Counts by rounding t * rate / 1e9 up, since a sample exactly at t is not before it. At 49,716
  // Hz sample 1 lies at 20,114.25 ns, so t = 20,114 gives 1 and t = 20,115 gives 2.
  const auto exactBefore = [](pc::Nanos t) {  // samples n whose time n * 1e9 / rate lies before t
    return static_cast<int64_t>(t <= 0 ? Wide(0) : (Wide(t) * pc::chipRate - 1) / 1000000000 + 1);
  };
  // The values sit on both sides of sample 1 and of the full second. At 52 hours t * rate is about
  // 9.31e18, just past the signed 64-bit limit of 9.22e18; a year is far past it.
  for (pc::Nanos t : {pc::Nanos{1}, pc::Nanos{20114}, pc::Nanos{20115}, pc::Nanos{1'000'000'000},
                      pc::Nanos{1'000'000'001}, pc::Nanos{3'600'000'000'000LL * 52},
                      pc::Nanos{3'600'000'000'000LL * 24 * 365}}) {
    EXPECT_EQ(pc::samplesBefore(t), exactBefore(t)) << t;
  }
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{49716}, int64_t{49717}, int64_t{49716} * 3600 * 24 * 365}) {
    EXPECT_EQ(pc::sampleTime(n), static_cast<int64_t>(Wide(n) * 1000000000 / pc::chipRate)) << n;
    // sampleTime rounds down, so one nanosecond later the sample has surely begun, and samples 0
    // to n make n + 1.
    EXPECT_EQ(pc::samplesBefore(pc::sampleTime(n) + 1), n + 1) << n;
  }
}

}  // namespace
