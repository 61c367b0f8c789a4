// The window's sound queue between the intro's flow and the device: when the
// device starts, what it plays, its clock, a run dry and the start after it,
// and the samples dropped when the device takes none.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "hosts/window/sound_queue.h"
#include "pc/clock.h"

namespace {

using hosts::SoundQueue;

// Samples 0, 1, 2, ... of a run: what the device plays says which they were.
struct Samples {
  SoundQueue queue{100, 1000};
  int16_t next = 0;
  void push(size_t count) {
    std::vector<int16_t> samples(count);
    std::iota(samples.begin(), samples.end(), next);
    next = static_cast<int16_t>(next + count);
    queue.push(samples.data(), count);
  }
  std::vector<int16_t> fill(size_t count) {
    std::vector<int16_t> out(count, -1);
    queue.fill(out.data(), count);
    return out;
  }
};

std::vector<int16_t> counting(int16_t from, size_t count) {
  std::vector<int16_t> v(count);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(WindowSoundQueue, TheDeviceStartsOnceTheLeadAndABufferAreThere) {
  Samples r;
  r.push(149);
  EXPECT_EQ(r.fill(50), std::vector<int16_t>(50, 0));  // 149 < 100 + 50: silence, nothing taken
  EXPECT_EQ(r.queue.playedUpTo(), -1);
  r.push(1);
  EXPECT_EQ(r.fill(50), counting(0, 50));
  EXPECT_EQ(r.queue.playedUpTo(), pc::sampleTime(50));
  EXPECT_EQ(r.fill(50), counting(50, 50));
  EXPECT_EQ(r.queue.playedUpTo(), pc::sampleTime(100));
}

TEST(WindowSoundQueue, RunDryItPlaysWhatIsLeftThenSilenceUntilTheLeadIsBack) {
  Samples r;
  r.push(150);
  r.fill(50);
  r.fill(50);
  // 50 left and a buffer of 80 wanted: the 50, then silence; its clock stops.
  std::vector<int16_t> expected = counting(100, 50);
  expected.resize(80, 0);
  EXPECT_EQ(r.fill(80), expected);
  EXPECT_EQ(r.queue.playedUpTo(), -1);
  r.push(100);
  EXPECT_EQ(r.fill(50), std::vector<int16_t>(50, 0));
  EXPECT_EQ(r.queue.playedUpTo(), -1);
  // The restart goes on from the next sample of the run, its clock too.
  r.push(50);
  EXPECT_EQ(r.fill(50), counting(150, 50));
  EXPECT_EQ(r.queue.playedUpTo(), pc::sampleTime(200));
}

TEST(WindowSoundQueue, ADeviceThatTakesNothingLosesTheOldestSamplesCounted) {
  Samples r;
  r.push(600);
  r.push(600);
  EXPECT_EQ(r.queue.dropped(), 200u);
  // What it plays when it wakes is the newest thousand, and its clock knows
  // the dropped ones went by.
  EXPECT_EQ(r.fill(50), counting(200, 50));
  EXPECT_EQ(r.queue.playedUpTo(), pc::sampleTime(250));
}

// A device that stopped taking samples while it played: the dropped ones
// count as gone by at once, so that a run held to its clock is not held
// back until the device takes a buffer again.
TEST(WindowSoundQueue, SamplesDroppedWhileItPlaysMoveItsClockOn) {
  Samples r;
  r.push(200);
  r.fill(50);
  ASSERT_EQ(r.queue.playedUpTo(), pc::sampleTime(50));
  r.push(900);  // 1,050 queued: the oldest 50 dropped
  EXPECT_EQ(r.queue.dropped(), 50u);
  EXPECT_EQ(r.queue.playedUpTo(), pc::sampleTime(100));
}

TEST(WindowSoundQueue, AtTheEndWhatIsLeftPlaysHoweverShort) {
  Samples r;
  r.push(30);
  r.queue.playOut();
  std::vector<int16_t> expected = counting(0, 30);
  expected.resize(50, 0);
  EXPECT_EQ(r.fill(50), expected);
  EXPECT_TRUE(r.queue.empty());
}

// A run that ends while paused (the window closed in a pause) still plays its
// end out: the pause is over.
TEST(WindowSoundQueue, AtTheEndOfAPausedRunWhatIsLeftPlaysToo) {
  Samples r;
  r.push(200);
  r.queue.pause(true);
  EXPECT_EQ(r.fill(50), std::vector<int16_t>(50, 0));
  r.queue.playOut();
  EXPECT_EQ(r.fill(50), counting(0, 50));
}

}  // namespace
