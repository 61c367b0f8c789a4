// Whole-program timing that follows from the pager's pace and the frame
// loop's fade: the intro from startup on, frames counted from the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/program.h"
#include "pager/text_pager.h"
#include "pc/machine.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

struct LoopRecord {
  int frames = 0;           // frames run until the level reached 0, or the limit
  int firstCellFrame = 0;   // the frame that typed the first cell
  int quitFrame = 0;        // the frame after which quitRequested was first 1
  int firstFadeFrame = 0;   // the first frame that lowered fadeLevel
  bool ended = false;
  uint8_t cursorAtEnd = 0;
};

// Startup and the opening as the program runs them, then the frame loop
// one frame at a time; `escFirst` types Esc before the first frame.
LoopRecord runIntroFrames(std::vector<std::string> arguments, int limit, bool escFirst = false) {
  testing_support::TestHost host;
  testing_support::powerOnForTest(host, std::move(arguments), 5);
  LoopRecord r;
  const int code = pc::run([&] {
    startup();
    playOpening();
    if (escFirst) pc::typeKey(27, 0x01);
    while (r.frames < limit) {
      ++r.frames;
      const uint8_t level = fadeLevel;
      runFrame();
      if (r.firstCellFrame == 0 && pagerCursor > 0) r.firstCellFrame = r.frames;
      if (r.quitFrame == 0 && quitRequested) r.quitFrame = r.frames;
      if (r.firstFadeFrame == 0 && fadeLevel < level) r.firstFadeFrame = r.frames;
      if (fadeLevel == 0) {
        r.ended = true;
        break;
      }
    }
    r.cursorAtEnd = pagerCursor;
  });
  EXPECT_EQ(code, 0);
  return r;
}

TEST(ProgramTiming, WithoutKeysTheIntroFadesOutAfterTheFifthPageAndEndsOnFrame7522) {
  const LoopRecord r = runIntroFrames({}, 8000);
  EXPECT_EQ(r.firstCellFrame, 4);
  EXPECT_EQ(r.quitFrame, 7273);
  EXPECT_EQ(r.firstFadeFrame, 7274);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.frames, 7522);
}

// Esc in the first frame: the level drops on frames 4, 8, ... and the pager
// types on undisturbed, 63 cells by the end.
TEST(ProgramTiming, EscInTheFirstFrameEndsTheLoopOnFrame252) {
  const LoopRecord r = runIntroFrames({}, 1000, true);
  EXPECT_EQ(r.quitFrame, 1);
  EXPECT_EQ(r.firstFadeFrame, 4);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.frames, 252);
  EXPECT_EQ(r.cursorAtEnd, 63);
}

TEST(ProgramTiming, WithTheLoopArgumentThePagesRepeatWithoutFading) {
  for (const char* argument : {"l", "L"}) {
    const LoopRecord r = runIntroFrames({argument}, 2 * 7270 + 100);
    EXPECT_FALSE(r.ended) << argument;
    EXPECT_EQ(r.quitFrame, 0) << argument;
    EXPECT_EQ(r.firstFadeFrame, 0) << argument;
    EXPECT_EQ(r.firstCellFrame, 4) << argument;
  }
}

}  // namespace
