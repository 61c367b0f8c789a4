// The HSC player's contract, watched at the chip's ports and the timer vector:
// start, stop, chaining, looping, and the modules it refuses.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "pc/hsc_player.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

// --- The chip as the ports see it ------------------------------------------

struct RegisterWrite {
  uint8_t reg, value;
  bool operator==(const RegisterWrite&) const = default;
};

uint8_t portIndex = 0;
std::vector<RegisterWrite> writes;  // every data write, with the index it went to
int strayPortWrites = 0;            // a data write before any index write

bool indexSeen = false;
void recordPort(uint16_t port, uint8_t value) {
  if (port == 0x388) {
    portIndex = value;
    indexSeen = true;
  } else if (!indexSeen) {
    ++strayPortWrites;
  } else {
    writes.push_back({portIndex, value});
  }
}

std::map<uint8_t, uint8_t> registersAfter(const std::vector<RegisterWrite>& list) {
  std::map<uint8_t, uint8_t> file;
  for (const RegisterWrite& w : list) file[w.reg] = w.value;
  return file;
}

// Channel c's modulator; its carrier is 3 above.
constexpr uint8_t modulatorOf[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
constexpr uint16_t fNumbers[12] = {363, 385, 408, 432, 458, 485, 514, 544, 577, 611, 647, 686};

struct KeyOn {
  int channel;
  int note;  // the module's note byte: 1 + 12 * block + semitone
  bool operator==(const KeyOn&) const = default;
};

// The key-ons among `list`, each with the F-number the channel had then.
std::vector<KeyOn> keyOns(const std::vector<RegisterWrite>& list) {
  std::vector<KeyOn> found;
  uint16_t low[9] = {};
  for (const RegisterWrite& w : list) {
    if (w.reg >= 0xA0 && w.reg <= 0xA8) low[w.reg - 0xA0] = w.value;
    if (w.reg >= 0xB0 && w.reg <= 0xB8 && (w.value & 0x20)) {
      const int c = w.reg - 0xB0;
      const uint16_t f = static_cast<uint16_t>(((w.value & 3) << 8) | low[c]);
      int semitone = -1;
      for (int s = 0; s < 12; ++s) semitone = fNumbers[s] == f ? s : semitone;
      found.push_back({c, semitone < 0 ? -1 : 1 + 12 * ((w.value >> 2) & 7) + semitone});
    }
  }
  return found;
}

// --- Fixture modules ---------------------------------------------------------

struct Module {
  std::vector<uint8_t> bytes;
  explicit Module(int patterns, size_t extra = 0) : bytes(1587 + 1152 * static_cast<size_t>(patterns) + extra, 0) {
    for (int i = 0; i < 51; ++i) order(i) = 0xFF;
    // Instrument i: distinct values in every byte (KSL bits clear, sustained).
    for (int i = 0; i < 128; ++i) {
      uint8_t* in = instrument(i);
      const uint8_t k = static_cast<uint8_t>(i & 0x0F);
      const uint8_t bytes12[12] = {static_cast<uint8_t>(0x20 | k), static_cast<uint8_t>(0x20 | (15 - k)),
                                   static_cast<uint8_t>(k),        static_cast<uint8_t>(0x10 + k),
                                   static_cast<uint8_t>(0xF0 | k), static_cast<uint8_t>(0xE0 | k),
                                   static_cast<uint8_t>(0x40 | k), static_cast<uint8_t>(0x50 | k),
                                   static_cast<uint8_t>((k & 7) << 1), static_cast<uint8_t>(k & 3),
                                   static_cast<uint8_t>((k + 1) & 3), 0};
      std::memcpy(in, bytes12, 12);
    }
  }
  uint8_t* instrument(int i) { return &bytes[static_cast<size_t>(i) * 12]; }
  uint8_t& order(int i) { return bytes[0x600 + static_cast<size_t>(i)]; }
  void event(int pattern, int row, int channel, uint8_t note, uint8_t effect = 0) {
    const size_t at = 0x633 + static_cast<size_t>(pattern) * 1152 + static_cast<size_t>(row * 9 + channel) * 2;
    bytes[at] = note;
    bytes[at + 1] = effect;
  }
  void setOrders(const std::vector<uint8_t>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) order(static_cast<int>(i)) = entries[i];
  }
  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

// Pattern p sounds channel p with note 13 + p at row 0, so the channel keyed
// on names the pattern that began.
Module patternsNamedByChannel(int patterns, const std::vector<uint8_t>& orders) {
  Module m(patterns);
  for (int p = 0; p < patterns; ++p) m.event(p, 0, p % 9, static_cast<uint8_t>(13 + p % 9));
  m.setOrders(orders);
  return m;
}

// --- Player calls and ticks ------------------------------------------------

void start(const uint8_t* module, size_t size, uint8_t pollMode = 0, uint8_t chainTimer = 1) {
  pc::PlayerCall call;
  call.function = pc::PlayerCall::start;
  call.pollMode = pollMode;
  call.chainTimer = chainTimer;
  call.module = module;
  call.moduleSize = size;
  pc::hscPlayer(call);
}
void start(const Module& m, uint8_t pollMode = 0, uint8_t chainTimer = 1) { start(m.data(), m.size(), pollMode, chainTimer); }

void call(uint8_t function) {
  pc::PlayerCall c;
  c.function = function;
  pc::hscPlayer(c);
}
void stop() { call(pc::PlayerCall::stop); }

int counted = 0;
void countingHandler() { ++counted; }

struct PlayerTest : ::testing::Test {
  testing_support::TestHost host;
  int64_t nextTick = 1;
  int64_t position = 0;

  void SetUp() override {
    pc::MachineConfig config;
    config.ticksOnMainClock = false;  // the ticks come from runAudio, as from the audio device
    pc::powerOn(host, config);
    pc::setChipPortObserver(recordPort);
    writes.clear();
    counted = 0;
  }
  void TearDown() override { pc::setChipPortObserver(nullptr); }

  // Renders the chip up to and including the next timer tick.
  void tick() {
    const int64_t end = pc::samplesBefore(pc::tickTime(nextTick++));
    std::vector<int16_t> out(static_cast<size_t>(end - position));
    pc::runAudio(out.data(), out.size());
    position = end;
  }
  // The writes of each of the next n ticks.
  std::vector<std::vector<RegisterWrite>> ticks(int n) {
    std::vector<std::vector<RegisterWrite>> each;
    for (int i = 0; i < n; ++i) {
      writes.clear();
      tick();
      each.push_back(writes);
    }
    return each;
  }
  // Which channels were keyed on, tick by tick, for n ticks.
  std::vector<std::vector<int>> channelsKeyedOn(int n) {
    std::vector<std::vector<int>> each;
    for (const auto& list : ticks(n)) {
      std::vector<int> channels;
      for (const KeyOn& k : keyOns(list)) channels.push_back(k.channel);
      each.push_back(channels);
    }
    return each;
  }
};

TEST_F(PlayerTest, StartResetsTheChipGivesChannelsInstrumentsZeroToEightAndPlaysRowZeroAtOnce) {
  Module m(2);
  for (int c = 0; c < 9; ++c) m.event(1, 0, c, static_cast<uint8_t>(25 + c));  // entry 0 is pattern 1
  m.event(0, 0, 0, 80);
  m.setOrders({1, 0});
  const pc::InterruptHandler before = pc::getVector(pc::timerTickVector);
  start(m);

  EXPECT_EQ(strayPortWrites, 0);
  EXPECT_NE(pc::getVector(pc::timerTickVector), before);
  // The reset keys every channel off and the rhythm section too, before the
  // waveforms are enabled and the instruments set.
  const auto enable = std::find(writes.begin(), writes.end(), RegisterWrite{0x01, 0x20});
  ASSERT_NE(enable, writes.end());
  const std::vector<RegisterWrite> reset(writes.begin(), enable);
  const auto resetFile = registersAfter(reset);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(resetFile.at(static_cast<uint8_t>(0xB0 + c)), 0) << c;
  EXPECT_EQ(resetFile.at(0xBD), 0);

  const auto file = registersAfter(writes);
  EXPECT_EQ(file.at(0x01), 0x20);  // waveform select on
  EXPECT_EQ(file.at(0xBD), 0x00);
  for (int c = 0; c < 9; ++c) {
    const uint8_t* in = m.instrument(c);
    const uint8_t mod = modulatorOf[c], car = static_cast<uint8_t>(mod + 3);
    SCOPED_TRACE(c);
    EXPECT_EQ(file.at(0x20 + car), in[0]);
    EXPECT_EQ(file.at(0x20 + mod), in[1]);
    EXPECT_EQ(file.at(0x40 + car), in[2]);
    EXPECT_EQ(file.at(0x40 + mod), in[3]);
    EXPECT_EQ(file.at(0x60 + car), in[4]);
    EXPECT_EQ(file.at(0x60 + mod), in[5]);
    EXPECT_EQ(file.at(0x80 + car), in[6]);
    EXPECT_EQ(file.at(0x80 + mod), in[7]);
    EXPECT_EQ(file.at(0xC0 + c), in[8]);
    EXPECT_EQ(file.at(0xE0 + car), in[9]);
    EXPECT_EQ(file.at(0xE0 + mod), in[10]);
  }
  // Row 0 of order entry 0, on all nine channels, sounds with the start.
  std::vector<KeyOn> expected;
  for (int c = 0; c < 9; ++c) expected.push_back({c, 25 + c});
  EXPECT_EQ(keyOns(writes), expected);
}

TEST_F(PlayerTest, RowsFollowEveryOtherTickAndTheOrderListGoesOnAtEntryZero) {
  struct Case {
    const char* name;
    std::vector<uint8_t> orders;
    int patterns;
    std::vector<int> channels;  // channel keyed on at ticks 0, 128, 256, 384, 512 (one per order entry)
  };
  const Case cases[] = {
      {"end marker", {0, 1, 0xFF}, 2, {0, 1, 0, 1, 0}},
      {"any value from 0xB2 ends", {0, 2, 1, 0xB2}, 3, {0, 2, 1, 0, 2}},
      {"a jump to entry 1", {0, 1, 2, 0x81}, 3, {0, 1, 2, 1, 2}},
      {"a list of one", {0}, 1, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Module m = patternsNamedByChannel(c.patterns, c.orders);
    writes.clear();
    start(m);
    std::vector<int> seen;
    for (const KeyOn& k : keyOns(writes)) seen.push_back(k.channel);
    const auto each = channelsKeyedOn(4 * 128);
    for (int t = 0; t < 4 * 128; ++t) {
      if ((t + 1) % 128 == 0) {
        ASSERT_EQ(each[t].size(), 1u) << "tick " << t + 1;
        seen.push_back(each[t][0]);
      } else {
        ASSERT_TRUE(each[t].empty()) << "tick " << t + 1;
      }
    }
    EXPECT_EQ(seen, c.channels);
  }
}

TEST_F(PlayerTest, AStartWhilePlayingBeginsAgainFromTheSameStateAsTheFirst) {
  // Slides, a speed change, a pattern break and a new instrument: state that
  // a restart must not keep.
  Module m(2);
  m.event(0, 0, 0, 37, 0x13);  // slide up
  m.event(0, 0, 1, 40);
  m.event(0, 2, 2, 0x80, 20);  // instrument 20 on channel 2
  m.event(0, 4, 3, 44, 0xF0);  // one tick a row from here
  m.event(0, 6, 4, 0, 0x01);   // pattern break
  m.event(1, 0, 5, 50, 0x25);  // slide down
  m.setOrders({0, 1});

  start(m);
  const std::vector<RegisterWrite> firstStart = writes;
  const auto firstTicks = ticks(200);

  writes.clear();
  start(m);
  const std::vector<RegisterWrite> secondStart = writes;
  const auto secondTicks = ticks(200);

  ASSERT_GE(secondStart.size(), firstStart.size());
  // The second start is the first one, after the stop that comes first.
  EXPECT_TRUE(std::equal(firstStart.begin(), firstStart.end(), secondStart.end() - firstStart.size()));
  EXPECT_EQ(secondTicks, firstTicks);
}

TEST_F(PlayerTest, StopHandsBackTheVectorFoundAtStartAndTheHandlerIsCalledOnceATick) {
  const Module m = patternsNamedByChannel(1, {0});
  pc::setVector(pc::timerTickVector, countingHandler);
  struct Case {
    uint8_t chainTimer;
    int callsWhilePlaying;
  };
  for (const Case c : {Case{1, 10}, Case{0, 0}, Case{7, 10}}) {
    SCOPED_TRACE(static_cast<int>(c.chainTimer));
    counted = 0;
    start(m, 0, c.chainTimer);
    start(m, 0, c.chainTimer);  // a restart saves the vector again: it must not save its own
    EXPECT_NE(pc::getVector(pc::timerTickVector), countingHandler);
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(counted, c.callsWhilePlaying);
    stop();
    EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
    counted = 0;
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(counted, 5);
  }
}

TEST_F(PlayerTest, StopSilencesTheChipAndNothingSoundsAfter) {
  Module m(1);
  for (int c = 0; c < 9; ++c) m.event(0, 0, c, static_cast<uint8_t>(30 + c));
  m.event(0, 8, 6, 0, 0x05);  // six-voice mode: the rhythm section plays
  m.event(0, 10, 6, 20);
  m.setOrders({0});
  start(m);
  for (int i = 0; i < 30; ++i) tick();
  writes.clear();
  stop();
  const auto file = registersAfter(writes);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(file.at(static_cast<uint8_t>(0xB0 + c)) & 0x20, 0) << "channel " << c;
  EXPECT_EQ(file.at(0xBD) & 0x1F, 0);  // no drum keyed on
  for (uint8_t op : {0x00, 0x03, 0x0A, 0x0D, 0x12, 0x15}) EXPECT_EQ(file.at(0x40 + op) & 0x3F, 0x3F) << int(op);
  for (const auto& list : ticks(200)) EXPECT_TRUE(list.empty());
}

TEST_F(PlayerTest, AStopWithoutASongChangesNothing) {
  pc::setVector(pc::timerTickVector, countingHandler);
  stop();  // before any start
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);

  start(patternsNamedByChannel(1, {0}));
  stop();
  writes.clear();
  stop();  // twice
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
  EXPECT_FALSE(pc::hscPlayerStatus().playing);

  call(5);  // a function this player does not have
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
}

TEST_F(PlayerTest, AModuleThatCannotBePlayedLeavesThePlayerStoppedAndTheChipReset) {
  struct Case {
    const char* name;
    std::vector<uint8_t> orders;
    int patterns;
    long sizeChange;  // bytes added to the module's proper size
    bool null;
  };
  const Case cases[] = {
      {"no module", {0}, 1, 0, true},
      {"shorter than one pattern", {0}, 1, -1, false},
      {"longer than fifty patterns", {0}, 50, 1152, false},
      {"the list begins with its end", {0xFF}, 1, 0, false},
      // (a jump to an entry past the number of patterns counts as an end)
      {"the list begins with a jump", {0x81, 0}, 2, 0, false},
      {"a jump to a jump", {0, 0x82, 0x81}, 3, 0, false},
      {"a jump to an end", {0, 0x82, 0xFF}, 3, 0, false},
  };
  const Module playing = patternsNamedByChannel(1, {0});
  pc::setVector(pc::timerTickVector, countingHandler);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = patternsNamedByChannel(c.patterns, c.orders);
    m.bytes.resize(static_cast<size_t>(static_cast<long>(m.bytes.size()) + c.sizeChange));
    start(playing);
    writes.clear();
    start(c.null ? nullptr : m.data(), c.null ? 0 : m.size());
    EXPECT_FALSE(pc::hscPlayerStatus().playing);
    EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
    EXPECT_TRUE(keyOns(writes).empty());
    const auto file = registersAfter(writes);
    for (int ch = 0; ch < 9; ++ch) EXPECT_EQ(file.at(static_cast<uint8_t>(0xB0 + ch)), 0);
    writes.clear();
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_TRUE(writes.empty());
  }
}

TEST_F(PlayerTest, ModulesArePlayedWithoutReadingPastTheirLastByte) {
  // Each module ends at a page boundary with an inaccessible page behind it.
  const long page = ::sysconf(_SC_PAGESIZE);
  struct Case {
    const char* name;
    int patterns;
    size_t extra;
  };
  for (const Case c : {Case{"one pattern", 1, 0}, Case{"seventeen", 17, 0}, Case{"a part pattern", 2, 100},
                       Case{"fifty", 50, 0}}) {
    SCOPED_TRACE(c.name);
    Module m(c.patterns, c.extra);
    for (int p = 0; p < c.patterns; ++p) m.event(p, 63, p % 9, 49);
    std::vector<uint8_t> orders;
    for (int p = 0; p < c.patterns && p < 50; ++p) orders.push_back(static_cast<uint8_t>(p));
    m.setOrders(orders);
    const size_t span = (m.size() + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
    void* area = ::mmap(nullptr, span + static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(area);
    ASSERT_EQ(::mprotect(base + span, static_cast<size_t>(page), PROT_NONE), 0);
    uint8_t* module = base + span - m.size();
    std::memcpy(module, m.data(), m.size());
    start(module, m.size());
    EXPECT_TRUE(pc::hscPlayerStatus().playing);
    for (int i = 0; i < 300; ++i) tick();
    stop();
    ::munmap(area, span + static_cast<size_t>(page));
  }
}

TEST_F(PlayerTest, InPollModeOnlyPollCallsPlayAndTicksStillChain) {
  const Module m = patternsNamedByChannel(1, {0});
  pc::setVector(pc::timerTickVector, countingHandler);
  start(m, 1, 1);
  EXPECT_TRUE(keyOns(writes).empty());
  for (const auto& list : ticks(10)) EXPECT_TRUE(list.empty());
  EXPECT_EQ(counted, 10);
  writes.clear();
  call(pc::PlayerCall::poll);
  EXPECT_EQ(keyOns(writes), (std::vector<KeyOn>{{0, 13}}));
  stop();
  writes.clear();
  call(pc::PlayerCall::poll);  // nothing plays
  EXPECT_TRUE(writes.empty());
}

}  // namespace
