// The frames between the window's two threads: a take gives the latest frame
// the flow left, once; a new window's take gives it again.
#include <gtest/gtest.h>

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

}  // namespace
