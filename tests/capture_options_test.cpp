// The capture's command line read into its options: a key's time, the
// outputs that take standard output, the help's keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "capture_options.h"
#include "hosts/capture/dump_sink.h"
#include "hosts/capture/png_sink.h"
#include "hosts/capture/video_sink.h"
#include "hosts/capture/wav_sink.h"
#include "hosts/keys/key_names.h"

namespace {

TEST(CaptureOptions, AKeyAtATimeIsTypedInTheRefreshThatTimeFallsIn) {
  // Refresh r lasts from r / 70.0863 s to (r + 1) / 70.0863 s.
  const std::pair<const char*, int64_t> cases[] = {
      {"10s", 700},        // 700 starts at 9.98769 s, 701 at 10.00196 s
      {"12.5s", 876},      // 876.08
      {"0s", 0},
      {"0.014s", 0},       // refresh 1 starts at 0.0142682 s
      {"0.0143s", 1},
      {"1.0s", 70},        // 70.086
      {"10000000s", 700863028},
      {"000000000012.5s", 876},  // leading zeros count for nothing
      {"700", 700},        // a refresh number as it stands
      {"359.2s", 25175},   // exactly where 25175 starts: 25175 x 359200 / 25175000 s
      // A refresh's start written to the twelfth digit is that refresh's.
      {"0.014268123138s", 1},
      {"176.139980139026s", 12345},
  };
  for (const auto& [when, refresh] : cases) {
    const CaptureOptions options = parseCaptureOptions({"--key", std::string(when) + ":3"}, {});
    ASSERT_EQ(options.keys.size(), 1u);
    EXPECT_EQ(options.keys[0].refresh, refresh) << when;
  }
}

// A key's name in any case is the same key.
TEST(CaptureOptions, AKeyIsNamedInAnyCase) {
  const CaptureOptions lower = parseCaptureOptions({"--key", "1s:esc"}, {});
  for (const char* named : {"1s:ESC", "1s:Esc"}) {
    const CaptureOptions options = parseCaptureOptions({"--key", named}, {});
    ASSERT_EQ(options.keys.size(), 1u) << named;
    EXPECT_EQ(options.keys[0].character, lower.keys[0].character) << named;
    EXPECT_EQ(options.keys[0].scan, lower.keys[0].scan) << named;
    EXPECT_EQ(options.keys[0].refresh, 70) << named;
  }
}

TEST(CaptureOptions, HelpIsAskedForByEitherName) {
  for (const char* name : {"--help", "-h"}) EXPECT_TRUE(parseCaptureOptions({name}, {}).help) << name;
  EXPECT_FALSE(parseCaptureOptions({"--", "-h"}, {}).help) << "the intro's own arguments";
}

TEST(CaptureOptions, TheVideoIsAtTheRateAskedFor) {
  const hosts::OutputKind* const kinds[] = {&hosts::videoOutput};
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"--video", "v.mp4"}, false},
      {{"--fps", "60", "--video", "v.mp4"}, true},
      {{"--fps", "70.086", "--video", "v.mp4"}, false},
  };
  for (const auto& [args, sixtyHz] : cases) EXPECT_EQ(parseCaptureOptions(args, kinds).sixtyHz, sixtyHz) << args[0];
}

// A replayed run brings its seed, arguments, keys and end; --key adds keys
// after its own, and --refreshes wins over its end.
TEST(CaptureOptions, AReplayedRunBringsItsSeedArgumentsKeysAndEnd) {
  const std::string file = "/tmp/oldintro-capture-options-test-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << "oldintro-run 1\nseed 77\nargument l\nargument x y\nkey 10 2\nkey 500 esc\nend 600\n";
  struct Case {
    std::vector<std::string> args;
    int64_t refreshes;
  };
  const Case cases[] = {{{"--replay", file, "--key", "20:9"}, 600},
                        {{"--replay", file, "--key", "20:9", "--refreshes", "50"}, 50}};
  for (const Case& c : cases) {
    CaptureOptions options = parseCaptureOptions(c.args, {});
    addReplay(options);
    EXPECT_EQ(options.seed, std::optional<uint64_t>(77));
    EXPECT_EQ(options.introArguments, (std::vector<std::string>{"l", "x y"}));
    std::vector<std::pair<int64_t, uint8_t>> keys;
    for (const hosts::ScriptedKey& k : options.keys) keys.emplace_back(k.refresh, k.character);
    EXPECT_EQ(keys, (std::vector<std::pair<int64_t, uint8_t>>{{10, '2'}, {500, 0x1B}, {20, '9'}}));
    EXPECT_EQ(options.refreshes, c.refreshes);
  }
  std::remove(file.c_str());
}

// "-" given to an output that cannot take it is refused with the list of
// those that can, in the capture's order.
TEST(CaptureOptions, StandardOutputRefusedNamesTheOptionsThatTakeIt) {
  const hosts::OutputKind* const kinds[] = {&hosts::dumpOutput, &hosts::pngOutput, &hosts::wavOutput,
                                            &hosts::videoOutput};
  const std::pair<const char*, const char*> cases[] = {
      {"--png", "--png needs a directory; '-' (standard output) is for --dump and --wav"},
      {"--video", "--video needs a file, whose extension picks the format; '-' (standard output) is for --dump and --wav"},
  };
  for (const auto& [option, message] : cases) {
    try {
      parseCaptureOptions({option, "-"}, kinds);
      ADD_FAILURE() << option << " took standard output";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  for (const char* option : {"--dump", "--wav"}) {
    const CaptureOptions options = parseCaptureOptions({option, "-"}, kinds);
    EXPECT_EQ(options.outputPath(option), "-") << option;
  }
}

// The help's list of keys is the one the run files' messages give.
TEST(CaptureOptions, TheHelpListsTheKeysThatAreTaken) {
  std::string help;
  for (const char* c = captureUsage; *c; ++c) {
    if (*c == '\n' || *c == ' ') {
      if (!help.empty() && help.back() != ' ') help += ' ';
    } else {
      help += *c;
    }
  }
  EXPECT_NE(help.find(std::string("KEY is ") + hosts::keyNamesHelp + " --replay"), std::string::npos) << help;
}

}  // namespace
