// The window program's command line: --seed as the capture reads it, --record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "window_options.h"

namespace {

TEST(WindowOptions, SeedAndRecordAreReadAsTheCaptureReadsThem) {
  const WindowOptions options =
      parseWindowOptions({"--seed", "18446744073709551615", "--record", "run.txt", "l", "--", "--seed"});
  EXPECT_EQ(options.run.seed, UINT64_MAX);
  EXPECT_EQ(options.run.record, "run.txt");
  EXPECT_EQ(options.run.introArguments, (std::vector<std::string>{"l", "--seed"}));
  EXPECT_FALSE(parseWindowOptions({}).run.seed) << "without it, a seed from the clock";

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
      ADD_FAILURE() << args[0] << " was taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(WindowOptions, AValueGivenTwiceIsRefusedRatherThanTheLastWinning) {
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
      EXPECT_EQ(message.find('\x1B'), std::string::npos) << args[0] << ": " << message;
    }
  }
}

}  // namespace
