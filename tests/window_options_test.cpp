// The window program's command line: --seed as the capture reads it, --record.
#include <SDL_hints.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "hosts/window/sdl_keys.h"
#include "hosts/window/window_geometry.h"
#include "pc/clock.h"
#include "window_options.h"

namespace {

TEST(WindowOptions, SeedAndRecordAreReadAsTheCaptureReadsThem) {
  // The seed is the largest 64-bit value, so a parser that went through a signed or narrower type
  // would fail here. The "--" ends the options and is itself dropped: "l" before it and the second
  // "--seed" after it both land in introArguments, in order.
  const WindowOptions options =
      parseWindowOptions({"--seed", "18446744073709551615", "--record", "run.txt", "l", "--", "--seed"});
  EXPECT_EQ(options.run.seed, UINT64_MAX);
  EXPECT_EQ(options.run.record, "run.txt");
  EXPECT_EQ(options.run.introArguments, (std::vector<std::string>{"l", "--seed"}));
  EXPECT_FALSE(parseWindowOptions({}).run.seed) << "without it, a seed from the clock";

  // Each text is a fragment that the error must contain, not the whole message.
  // 18446744073709551616 is one above UINT64_MAX, so it must be refused for its range, while "-1"
  // and "0x10" are refused as not being whole numbers. An empty file name counts as no value.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--seed"}, "--seed needs a value"},
      {{"--seed", "-1"}, "--seed needs a whole number, not '-1'"},
      {{"--seed", "0x10"}, "--seed needs a whole number"},
      {{"--seed", "18446744073709551616"}, "--seed must lie between 0 and 18446744073709551615"},
      {{"--record"}, "--record needs a value"},
      {{"--record", ""}, "--record needs a value"},
  };
  for (const auto& [args, message] : bad) {
    try {
      parseWindowOptions(args);
      // Reached only when the parser returned normally. The failure is recorded without leaving
      // the loop, so the remaining cases still run.
      ADD_FAILURE() << args[0] << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(WindowOptions, AValueGivenTwiceIsRefusedRatherThanTheLastWinning) {
  // The pairs mix "--name value" with "--name=value", since both spellings must count as the same
  // option.
  const std::vector<std::string> twice[] = {
      {"--seed", "1", "--seed", "2"},
      {"--record", "a.txt", "--record", "b.txt"},
      {"--present", "surface", "--present=renderer"},
      {"--chip=own", "--chip", "nuked"},
      {"--scale", "2", "--scale=3"},
      {"--window=640x480", "--window", "800x600"},
  };
  for (const auto& args : twice) {
    try {
      parseWindowOptions(args);
      ADD_FAILURE() << args[0] << " twice was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("is given twice"), std::string::npos) << error.what();
    }
  }
  EXPECT_NO_THROW(parseWindowOptions({"--seed", "1", "--", "--seed", "2"})) << "the intro's arguments are its own";
}

TEST(WindowOptions, AValueQuotedInAMessageHasItsControlBytesEscaped) {
  const std::string hostile = "\x1B]0;owned\x07";
  // The first case carries the bytes in an unknown option's name, the others in a value, so each
  // message that quotes its input is covered.
  const std::vector<std::string> cases[] = {
      {"--x" + hostile}, {"--present", hostile}, {"--window", hostile}, {"--chip", hostile}, {"--seed", hostile},
  };
  for (const auto& args : cases) {
    try {
      parseWindowOptions(args);
      ADD_FAILURE() << args[0] << " was taken";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("\\x1B]0;owned\\x07"), std::string::npos) << args[0] << ": " << message;
      // Finding the escaped form is not enough: a message that also held the raw escape byte would
      // pass the check above.
      EXPECT_EQ(message.find('\x1B'), std::string::npos) << args[0] << ": " << message;
    }
  }
}

// What --help says against what the program does: every option it lists is
// taken with a value of the kind it names, and its figures are the program's.
TEST(WindowOptions, TheHelpListsWhatIsTakenWithTheProgramsFigures) {
  const std::string help = windowUsage;
  // Maps the placeholder word after an option in the help to a value the parser takes. A new
  // placeholder needs an entry here, or the ASSERT below ends the test.
  const std::map<std::string, std::string> sample = {
      {"HOW", "surface"}, {"N", "2"}, {"WxH", "640x480"}, {"FILE", "run.txt"}, {"CORE", "nuked"}};
  // Matches an option indented by exactly two spaces. Its placeholder counts only after a single
  // space, so for a flag followed by wider padding the second group stays unmatched and no value
  // is passed.
  const std::regex listed(R"(\n  (--[a-z]+)(?: ([A-Za-z]+))?)");
  int options = 0;
  for (auto m = std::sregex_iterator(help.begin(), help.end(), listed); m != std::sregex_iterator(); ++m, ++options) {
    std::vector<std::string> args{(*m)[1]};
    if ((*m)[2].matched) {
      ASSERT_TRUE(sample.count((*m)[2])) << (*m)[1] << " takes " << (*m)[2];
      args.push_back(sample.at((*m)[2]));
    }
    EXPECT_NO_THROW(parseWindowOptions(args)) << args[0];
  }
  // Without this count, a change in the help's layout that made the pattern match nothing would
  // let the loop pass unnoticed. Listing another option means raising it.
  EXPECT_EQ(options, 9) << help;

  const hosts::Rect fitted = hosts::placeWindow({}, {0, 0, 1280, 1024});
  // A step in frames over the refresh rate gives seconds, rounded to the nearest whole one as the
  // help prints it.
  const long seconds = std::lround(static_cast<double>(hosts::seekStep) / pc::refreshHz);
  const std::string figures[] = {
      std::to_string(hosts::areaUnitWidth) + "N x " + std::to_string(hosts::areaUnitHeight) + "N",
      "(1 to " + std::to_string(hosts::largestWindowScale) + ")",
      "(each 1 to " + std::to_string(hosts::largestWindowSide) + ")",
      std::to_string(fitted.w) + " x " + std::to_string(fitted.h) + " on a 1280 x 1024 one",
      "0 to " + std::to_string(UINT64_MAX),
      "Left and Right: " + std::to_string(seconds) + " s back or on",
  };
  for (const std::string& figure : figures) EXPECT_NE(help.find(figure), std::string::npos) << figure;

  // The variables it names are the ones SDL reads for the choice it tells of.
  const std::set<std::string> read = {SDL_HINT_RENDER_DRIVER, SDL_HINT_FRAMEBUFFER_ACCELERATION};
  const std::regex variable(R"(SDL_[A-Z_]+)");
  // A set, so a variable the help names twice counts once; the comparison then fails for a missing
  // name as well as an extra one.
  std::set<std::string> named;
  for (auto m = std::sregex_iterator(help.begin(), help.end(), variable); m != std::sregex_iterator(); ++m)
    named.insert(m->str());
  EXPECT_EQ(named, read);
}

}  // namespace
