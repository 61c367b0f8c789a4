// The songs: the player's block, setSong, and the song switching of keys
// 1, 2 and 9 as the player sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.h"
#include "control/program.h"
#include "display/vga_primitives.h"
#include "music/songs.h"
#include "pc/hsc_player.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

int portWrites = 0;
int writesInTextMode = 0;
void countPortWrite(uint16_t, uint8_t) {
  ++portWrites;
  if (pc::videoMode() == 0x03) ++writesInTextMode;
}

int ticksSeen = 0;
void countingHandler() { ++ticksSeen; }

struct SongsTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host);
    pc::setVector(pc::timerTickVector, countingHandler);
    pc::setChipPortObserver(countPortWrite);
    portWrites = 0;
    ticksSeen = 0;
  }
  void TearDown() override { pc::setChipPortObserver(nullptr); }

  // As startup leaves it: song 1 playing.
  void startAsStartupDoes() {
    currentSong = 1;
    loadPlayer();
    setSong(songModule1, songModule1Size);
    startSong(0, 1);
  }
  // Lets the main flow's clock run through n timer ticks (of the counting
  // handler, so it must be called).
  void waitTicks(int n) {
    const int until = ticksSeen + n;
    const pc::Nanos deadline = pc::now() + pc::tickTime(n + 1);
    while (ticksSeen < until) {
      ASSERT_LT(pc::now(), deadline) << "the timer handler is no longer called";
      pc::inPort(0x3DA);
    }
  }
};

TEST_F(SongsTest, LoadPlayerTakesItsBlockAndSetSongStartsNothing) {
  loadPlayer();
  ASSERT_NE(playerImage, nullptr);
  playerImage[playerImageSize - 1] = 0;  // the whole block is the program's
  setSong(songModule2, songModule2Size);
  EXPECT_EQ(songPointer, songModule2);
  EXPECT_EQ(songSize, songModule2Size);
  EXPECT_EQ(portWrites, 0);
  EXPECT_FALSE(pc::hscPlayerStatus().playing);
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
}

TEST_F(SongsTest, StartSongPlaysTheSetModuleFromTheTimerTickAndChainsIt) {
  startAsStartupDoes();
  const pc::PlayerStatus status = pc::hscPlayerStatus();
  EXPECT_TRUE(status.playing);
  EXPECT_EQ(status.module, songModule1);
  EXPECT_NE(pc::getVector(pc::timerTickVector), countingHandler);
  waitTicks(20);
  EXPECT_EQ(pc::hscPlayerStatus().ticks, 21u);  // the start's own and one a tick
}

TEST_F(SongsTest, KeysOneTwoAndNineFollowTheSwitchingRule) {
  enum Effect { nothing, stopped, restarted };
  struct Step {
    char key;
    uint8_t song;  // currentSong after the key
    Effect effect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"1 during song 1", {{'1', 1, nothing}}},
      {"2 then 1", {{'2', 2, restarted}, {'1', 1, restarted}}},
      {"2 twice", {{'2', 2, restarted}, {'2', 2, nothing}}},
      {"9 then 1", {{'9', 0, stopped}, {'1', 1, restarted}}},
      {"9 then 2", {{'9', 0, stopped}, {'2', 2, restarted}}},
      {"9 twice", {{'9', 0, stopped}, {'9', 0, nothing}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::setVector(pc::timerTickVector, countingHandler);
    startAsStartupDoes();
    waitTicks(30);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string("key ") + s.key);
      const pc::PlayerStatus before = pc::hscPlayerStatus();
      portWrites = 0;
      if (s.key == '9') {
        musicOff();
      } else {
        switchSong(static_cast<uint8_t>(s.key - '0'));
      }
      EXPECT_EQ(currentSong, s.song);
      const pc::PlayerStatus after = pc::hscPlayerStatus();
      switch (s.effect) {
        case nothing:
          EXPECT_EQ(portWrites, 0);
          EXPECT_EQ(after.playing, before.playing);
          EXPECT_EQ(after.ticks, before.ticks);
          break;
        case stopped:
          EXPECT_FALSE(after.playing);
          EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
          break;
        case restarted:  // from its beginning: only the first row has played
          ASSERT_TRUE(after.playing);
          EXPECT_EQ(after.module, s.song == 1 ? songModule1 : songModule2);
          EXPECT_EQ(after.ticks, 1u);
          EXPECT_EQ(after.orderEntry, 0u);
          break;
      }
      waitTicks(30);
    }
    stopSong();
    EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
  }
}

TEST_F(SongsTest, LeavingWhileASongPlaysSilencesAndHandsBackTheTimerBeforeTextMode) {
  startAsStartupDoes();
  setVideoMode(graphicsMode);
  waitTicks(10);
  portWrites = 0;
  writesInTextMode = 0;
  EXPECT_EQ(pc::run(shutdown), 0);
  EXPECT_GT(portWrites, 0);
  EXPECT_EQ(writesInTextMode, 0);
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
  EXPECT_EQ(host.modes.back(), 0x03);
  EXPECT_FALSE(pc::hscPlayerStatus().playing);
}

TEST_F(SongsTest, LeavingWhileTheMusicIsOffTouchesNeitherChipNorTimer) {
  startAsStartupDoes();
  musicOff();
  portWrites = 0;
  EXPECT_EQ(pc::run(shutdown), 0);
  EXPECT_EQ(portWrites, 0);
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
  const int before = ticksSeen;
  waitTicks(3);
  EXPECT_EQ(ticksSeen, before + 3);
}

TEST_F(SongsTest, APowerOffInTheMiddleOfAStartOrStopLeavesTheFinalStopToEndCleanly) {
  // Closing the window ends the main flow at its next clock advance, which
  // may be a port write of the player's; the host then calls stopSong.
  struct Case {
    const char* name;
    bool playingBefore;
    void (*cut)();
    bool finalStopSilences;  // the cut stop left the song playing: the final stop ends it
  };
  const Case cases[] = {
      {"cut in a start", false, [] { startSong(0, 1); }, false},
      {"cut in a restart", true, [] { switchSong(2); }, true},
      {"cut in a stop", true, [] { stopSong(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::setVector(pc::timerTickVector, countingHandler);
    startAsStartupDoes();
    if (!c.playingBefore) stopSong();
    pc::requestPowerOff();
    EXPECT_EQ(pc::run(c.cut), 0);
    portWrites = 0;
    EXPECT_EQ(pc::run(stopSong), 0);
    EXPECT_EQ(portWrites > 0, c.finalStopSilences);
    EXPECT_FALSE(pc::hscPlayerStatus().playing);
    EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
    testing_support::powerOnForTest(host);  // the next case on a fresh machine
  }
}

}  // namespace
