// What a power-on leaves of the chip, and when a tick that falls due with
// interrupts off runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

using testing_support::TestHost;

namespace {

struct Recorder : pc::SoundSink {
  std::vector<int16_t> kept;
  void samples(const int16_t* data, size_t count) override { kept.insert(kept.end(), data, data + count); }
};

void chipWrite(uint8_t reg, uint8_t value) {
  pc::outPort(0x388, reg);
  pc::outPort(0x389, value);
}

// The clock moved on, and the sound rendered up to it.
void runFor(pc::Nanos span) {
  const pc::Nanos until = pc::now() + span;
  while (pc::now() < until) pc::inPort(0x3DA);
  pc::flushSound();
}

// A note on channel 0, loud from the start, with vibrato and tremolo: what
// is left of the waveforms or the depths would change it. Its waveforms are
// enabled but not chosen: sines after a reset.
void playPlainNote() {
  const uint8_t writes[][2] = {{0x01, 0x20}, {0x20, 0x41}, {0x23, 0x81}, {0x40, 0x10}, {0x43, 0x00}, {0x60, 0xF0},
                               {0x63, 0xF0}, {0x80, 0x77}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
  for (const auto& w : writes) chipWrite(w[0], w[1]);
}

// All a song may leave behind: other waveforms and their enable, rhythm mode
// and both depths, feedback, and notes held on channels 0 and 3.
void leaveTheChipBusy() {
  const uint8_t writes[][2] = {{0x01, 0x20}, {0xE0, 0x02}, {0xE3, 0x03}, {0xBD, 0xFF}, {0xC0, 0x0E},
                               {0x20, 0x2F}, {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x0F},
                               {0xA0, 0x40}, {0xB0, 0x3A}, {0x28, 0x01}, {0x4B, 0x00}, {0x6B, 0xF0},
                               {0xA3, 0x20}, {0xB3, 0x2D}, {0x08, 0x40}};
  for (const auto& w : writes) chipWrite(w[0], w[1]);
}

std::vector<int16_t> plainNoteAndItsEnd(Recorder& sink) {
  playPlainNote();
  runFor(100'000'000);
  pc::finishSound(pc::now(), 10'000'000, 250'000'000);
  return sink.kept;
}

// The end of the sound: the note let go, rung out, and the end once it has
// been silent for the quiet span, or at the limit, whichever comes first.
TEST(PcSoundEnd, EndsOnceSilentForTheQuietSpanOrAtTheLimit) {
  struct Case {
    pc::Nanos quiet, limit;
    bool atLimit;
  };
  for (const Case& c : {Case{10'000'000, 250'000'000, false}, Case{10'000'000, 3'000'000, true}}) {
    TestHost host;
    Recorder sink;
    testing_support::powerOnForTest(host);
    pc::setSoundSink(&sink);
    playPlainNote();
    runFor(100'000'000);
    const pc::Nanos until = pc::now();
    const size_t before = sink.kept.size();
    const pc::Nanos end = pc::finishSound(until, c.quiet, c.limit);
    const auto samplesIn = [](pc::Nanos span) { return static_cast<size_t>(span * pc::chipRate / 1'000'000'000); };
    const size_t after = sink.kept.size() - before;
    if (c.atLimit) {
      EXPECT_NEAR(static_cast<double>(end - until), static_cast<double>(c.limit), 1e9 / pc::chipRate) << "one sample";
      EXPECT_NEAR(static_cast<double>(after), static_cast<double>(samplesIn(c.limit)), 2.0);
      continue;
    }
    EXPECT_LT(end, until + c.limit / 2) << "the sound went on after it fell silent";
    EXPECT_GE(end, until + c.quiet);
    ASSERT_GE(after, samplesIn(c.quiet));
    EXPECT_TRUE(std::all_of(sink.kept.end() - static_cast<long>(samplesIn(c.quiet)), sink.kept.end(),
                            [](int16_t v) { return v > -2 && v < 2; }))
        << "its last quiet span is silent";
    EXPECT_GT(*std::max_element(sink.kept.begin() + static_cast<long>(before), sink.kept.end()), 1000)
        << "the note sounds on into the end";
  }
}

TEST(PcPowerOn, LeavesTheChipAsNewWhateverItPlayedBefore) {
  TestHost host;
  Recorder fresh;
  testing_support::powerOnForTest(host);
  pc::setSoundSink(&fresh);
  // As long a wait as below: the chip's own counters run from its reset on.
  runFor(20'000'000);
  fresh.kept.clear();
  const std::vector<int16_t> expected = plainNoteAndItsEnd(fresh);
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 1000) << "the note is not heard";

  Recorder before, after;
  testing_support::powerOnForTest(host);
  pc::setSoundSink(&before);
  leaveTheChipBusy();
  runFor(50'000'000);
  ASSERT_GT(*std::max_element(before.kept.begin(), before.kept.end()), 1000);
  testing_support::powerOnForTest(host);
  pc::setSoundSink(&after);
  runFor(20'000'000);
  ASSERT_FALSE(after.kept.empty());
  EXPECT_TRUE(std::all_of(after.kept.begin(), after.kept.end(), [](int16_t s) { return std::abs(s) < 2; }))
      << "a note sounds on after the power-on";
  after.kept.clear();
  // The same note and the same end (which reads back what the ports wrote),
  // sample for sample.
  EXPECT_TRUE(plainNoteAndItsEnd(after) == expected) << "the power-on left something of the earlier state";
  pc::setSoundSink(nullptr);
}

int ticks = 0;
void countTick() { ++ticks; }

TEST(PcInterrupts, ATickDueWithInterruptsOffRunsWhenTheyComeOnNotBefore) {
  TestHost host;
  testing_support::powerOnForTest(host);
  pc::setVector(pc::timerTickVector, countTick);
  struct Case {
    const char* name;
    int depth;            // InterruptsOff scopes inside each other
    pc::Nanos span;       // how long they last
    int heldTicks;        // ticks that ran when the last one ended
  };
  const pc::Nanos tick = pc::tickTime(1);
  const Case cases[] = {
      {"one tick due", 1, tick, 1},
      {"two due: the PIC holds one", 1, 3 * tick, 1},
      {"nested: held until the outer one ends", 3, tick, 1},
      // Last: a tick delivered before must not come again.
      {"no tick due", 1, tick / 4, 0},
  };
  for (const Case& c : cases) {
    // Start just after a tick, so that the span decides what falls due.
    int64_t next = 0;
    while (pc::tickTime(next) <= pc::now()) ++next;
    while (pc::now() <= pc::tickTime(next)) pc::inPort(0x3DA);
    ticks = 0;
    {
      std::vector<std::unique_ptr<pc::InterruptsOff>> off;
      for (int i = 0; i < c.depth; ++i) {
        off.push_back(std::make_unique<pc::InterruptsOff>());
        runFor(c.span / c.depth);
      }
      while (off.size() > 1) {
        off.pop_back();
        EXPECT_EQ(ticks, 0) << c.name << ": ran inside an outer section";
      }
      EXPECT_EQ(ticks, 0) << c.name << ": ran inside the section";
    }
    EXPECT_EQ(ticks, c.heldTicks) << c.name;
    // And with interrupts on, each tick on time again.
    ticks = 0;
    runFor(tick);
    EXPECT_EQ(ticks, 1) << c.name;
  }
}

}  // namespace
