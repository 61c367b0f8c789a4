// The frames between the window's two threads: a take gives the latest frame
// the flow left, once; a new window's take gives it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hosts/window/window_frames.h"

namespace {

enum class Do { frame, take, fresh };

struct Step {
  Do what;    // the flow leaves a frame, the window takes one, or a new window wants it again
  int frame;  // for a frame: its refresh, drawn into every index and DAC byte
  bool taken; // for a take: whether it gives a frame
  int shown;  // then: the refresh shown (-1: none yet)
};

TEST(WindowFrames, ATakeGivesTheLatestFrameOnce) {
  const Step steps[] = {
      {Do::take, 0, false, -1},  {Do::frame, 1, false, -1}, {Do::take, 0, true, 1},   {Do::take, 0, false, 1},
      {Do::frame, 2, false, 1},  {Do::frame, 3, false, 1},  {Do::take, 0, true, 3},   {Do::fresh, 0, false, 3},
      {Do::take, 0, true, 3},    {Do::frame, 4, false, 3},  {Do::fresh, 0, false, 3}, {Do::take, 0, true, 4},
      {Do::frame, 5, false, 4},  {Do::take, 0, true, 5},    {Do::frame, 6, false, 5}, {Do::take, 0, true, 6},
  };
  hosts::WindowFrames frames;
  std::vector<uint8_t> pixels(pc::screenBytes), dac(pc::dacBytes);
  int step = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << step++);
    if (s.what == Do::frame) {
      pixels.assign(pixels.size(), static_cast<uint8_t>(s.frame));
      dac.assign(dac.size(), static_cast<uint8_t>(s.frame));
      frames.frame({s.frame, 0, pixels.data(), dac.data()});
    } else if (s.what == Do::fresh) {
      frames.markFresh();
    } else {
      EXPECT_EQ(frames.take(), s.taken);
    }
    const uint8_t shown = static_cast<uint8_t>(s.shown < 0 ? 0 : s.shown);
    EXPECT_EQ(std::vector<uint8_t>(frames.shownPixels(), frames.shownPixels() + pc::screenBytes),
              std::vector<uint8_t>(pc::screenBytes, shown));
    EXPECT_EQ(std::vector<uint8_t>(frames.shownDac(), frames.shownDac() + pc::dacBytes),
              std::vector<uint8_t>(pc::dacBytes, shown));
  }
}

// Ctrl+F5 saves the frame shown, refresh 0 too (a seek to the start, then a
// pause), and nothing while no frame has been shown.
TEST(WindowFrames, AScreenshotIsOfTheFrameShownFromRefreshZeroOn) {
  namespace fs = std::filesystem;
  // The folder's name holds a terminal's control bytes: the message shows them escaped.
  const fs::path dir = fs::temp_directory_path() / ("oldintro-window-frames-test-\x1B[2J" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const char* before = std::getenv("XDG_PICTURES_DIR");
  const std::string kept = before ? before : "";
  ::setenv("XDG_PICTURES_DIR", dir.c_str(), 1);
  hosts::WindowFrames frames;
  testing::internal::CaptureStderr();
  frames.screenshot(42);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir)) << "nothing is saved before a frame is shown";

  std::vector<uint8_t> pixels(pc::screenBytes, 1), dac(pc::dacBytes, 63);
  frames.frame({0, 0, pixels.data(), dac.data()});
  ASSERT_TRUE(frames.take());
  testing::internal::CaptureStderr();
  frames.screenshot(42);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(dir / "oldintro-42-000000.png")) << said;
  EXPECT_NE(said.find("screenshot of refresh 0 saved as"), std::string::npos) << said;
  EXPECT_NE(said.find("oldintro-window-frames-test-\\x1B[2J"), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1B'), std::string::npos) << said;

  // A folder that cannot be made: one line says why, and the run goes on.
  std::ofstream(dir / "plain") << "";
  ::setenv("XDG_PICTURES_DIR", (dir / "plain" / "shots").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(frames.screenshot(42));
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.rfind("oldintro: cannot save a screenshot in ", 0), 0u) << failed;
  EXPECT_NE(failed.find("plain/shots: Not a directory\n"), std::string::npos) << failed;
  EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 1) << failed;

  fs::remove_all(dir);
  if (before) {
    ::setenv("XDG_PICTURES_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_PICTURES_DIR");
  }
}

}  // namespace
