// handleKey: the key table, one key a frame, extended keys.
#include <gtest/gtest.h>

#include "control/program.h"
#include "effects/wave_edge.h"
#include "music/songs.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using namespace intro;

namespace {

// Types keys into the emulated keyboard and checks what handleKey does with them to the edge
// speeds, the quit flag and the current song. Each test starts on a freshly powered-on machine
// with the quit flag clear and the four speeds at 1. No key tested here stores a 1, so a speed
// still at 1 proves that nothing was written. A typed key has no effect until handleKey is called.
struct KeyTest : ::testing::Test {
  testing_support::TestHost host;
  void SetUp() override {
    testing_support::powerOnForTest(host);
    quitRequested = 0;
    for (uint16_t& s : edgeSpeed) s = 1;
  }
  void press(uint8_t character, uint8_t scan = 0x10) { ASSERT_TRUE(pc::typeKey(character, scan)); }
};

struct FixedSpeeds {
  uint8_t key;
  uint16_t speed;
};

TEST_F(KeyTest, KeysThreeFourAndSevenStoreFixedSpeeds) {
  for (const FixedSpeeds& c : {FixedSpeeds{'3', 16000}, FixedSpeeds{'4', 32000}, FixedSpeeds{'7', 8000}}) {
    press(c.key);
    handleKey();
    for (uint16_t s : edgeSpeed) EXPECT_EQ(s, c.speed) << c.key;
  }
}

struct RandomSpeeds {
  uint8_t key;
  uint16_t firstLow, firstHigh, restLow, restHigh;
};

TEST_F(KeyTest, KeysFiveSixAndEightDrawSpeedsInTheirRanges) {
  const RandomSpeeds cases[] = {{'5', 300, 999, 300, 999}, {'6', 3000, 3999, 300, 999}, {'8', 3000, 3999, 3000, 3699}};
  for (const RandomSpeeds& c : cases) {
    // The draws are random, so each key is pressed 200 times and only the bounds of its range are
    // checked.
    for (int i = 0; i < 200; ++i) {
      press(c.key);
      handleKey();
      EXPECT_GE(edgeSpeed[0], c.firstLow);
      EXPECT_LE(edgeSpeed[0], c.firstHigh);
      for (int k = 1; k < 4; ++k) {
        EXPECT_GE(edgeSpeed[k], c.restLow);
        EXPECT_LE(edgeSpeed[k], c.restHigh);
      }
    }
  }
}

TEST_F(KeyTest, TheDrawsComeInIndexOrder) {
  pc::seedRandom();
  // Braced initialisers are evaluated left to right, so these draws run in index order: one below
  // 1000, then three below 700. Seeding again before the key press makes handleKey draw the same
  // numbers.
  const uint16_t expected[4] = {static_cast<uint16_t>(3000 + pc::randomBelow(1000)),
                                static_cast<uint16_t>(3000 + pc::randomBelow(700)),
                                static_cast<uint16_t>(3000 + pc::randomBelow(700)),
                                static_cast<uint16_t>(3000 + pc::randomBelow(700))};
  pc::seedRandom();
  press('8');
  handleKey();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(edgeSpeed[k], expected[k]) << k;
}

TEST_F(KeyTest, EscRequestsTheEndAndOtherKeysDoNothing) {
  for (uint8_t code : {uint8_t('0'), uint8_t('a'), uint8_t('Z'), uint8_t(13), uint8_t(' '), uint8_t(3)}) {
    press(code);
    handleKey();
    EXPECT_EQ(quitRequested, 0) << int(code);
    for (uint16_t s : edgeSpeed) EXPECT_EQ(s, 1) << int(code);
  }
  press(27, 0x01);
  handleKey();
  EXPECT_EQ(quitRequested, 1);
}

TEST_F(KeyTest, OneKeyAFrameInTheOrderTyped) {
  press('3');
  press('4');
  handleKey();
  EXPECT_EQ(edgeSpeed[0], 16000);
  handleKey();
  EXPECT_EQ(edgeSpeed[0], 32000);
  handleKey();  // nothing waiting: returns at once
  EXPECT_EQ(edgeSpeed[0], 32000);
}

TEST_F(KeyTest, AnExtendedKeyUsesUpTheFrameAndItsSecondCodeIsNoCommand) {
  // A second code of 0x33 would read as '3' if it were taken for a key.
  press(0, '3');
  // The '4' shows where the extended key ends: the first call consumes only the pair 0, 0x33, and
  // the second call finds '4' and stores 32000.
  press('4');
  handleKey();
  for (uint16_t s : edgeSpeed) EXPECT_EQ(s, 1);
  handleKey();
  EXPECT_EQ(edgeSpeed[0], 32000);
}

TEST_F(KeyTest, SongKeysFollowTheSwitchingRule) {
  currentSong = 1;
  struct Step {
    uint8_t key, song;
  };
  // The steps include pressing the key of the song already current, which must leave currentSong
  // as it is; '9' sets it to 0, and '1' must still work from there.
  for (const Step& s : {Step{'1', 1}, Step{'2', 2}, Step{'2', 2}, Step{'9', 0}, Step{'9', 0}, Step{'1', 1}}) {
    press(s.key);
    pc::run(handleKey);
    EXPECT_EQ(currentSong, s.song) << s.key;
  }
}

}  // namespace
