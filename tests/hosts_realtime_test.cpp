// The real-time core of the window and the page: the pacer against a fake
// clock (and a fake sound device's clock), and a run's keys typed at line 0
// and kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "hosts/realtime/pacer.h"
#include "hosts/realtime/realtime_run.h"
#include "hosts/realtime/stop_signals.h"
#include "pc/pc.h"

namespace {

using hosts::Pacer;
using pc::Nanos;

// Real time stands still until someone sleeps.
class FakeClock final : public hosts::RealClock {
 public:
  Nanos real = 5'000'000'000;  // any start: the pacer counts from its first reading
  int reads = 0;
  std::vector<Nanos> sleeps;
  int wentOnCalls = 0;
  Nanos now() override {
    ++reads;
    return real;
  }
  void sleepFor(Nanos duration) override {
    sleeps.push_back(duration);
    real += duration;
    if (afterSleep) afterSleep();
  }
  std::function<void()> afterSleep;
  void wentOn() override { ++wentOnCalls; }
};

class FakeDevice final : public hosts::SoundClock {
 public:
  Nanos played = -1;
  Nanos playedUpTo() const override { return played; }
};

constexpr Nanos refresh(int64_t k) { return pc::refreshStart(k); }

// The intro's accesses within a refresh: a microsecond apart, from `from` up to (not including) the next line 0.
void accessesWithin(Pacer& pacer, int64_t k) {
  for (Nanos t = refresh(k) + pc::portAccessCost; t < refresh(k + 1); t += 37 * pc::portAccessCost) {
    EXPECT_EQ(pacer.pace(t), t);
  }
}

TEST(RealtimePacer, SleepsOnceARefreshAndReadsTheClockOnlyAtLineZero) {
  FakeClock clock;
  Pacer pacer(clock);
  const int startReads = clock.reads;
  for (int64_t k = 0; k < 20; ++k) {
    EXPECT_EQ(pacer.pace(refresh(k)), refresh(k));
    // At line 0 the real clock has caught up: never ahead where it shows.
    EXPECT_GE(clock.real - 5'000'000'000, refresh(k));
    accessesWithin(pacer, k);
  }
  // Refresh 0 falls at the start: no sleep for it, one for each after.
  EXPECT_EQ(clock.sleeps.size(), 19u);
  EXPECT_EQ(pacer.counts().sleeps, 19);
  // A reading before each sleep and one after it.
  EXPECT_EQ(clock.reads - startReads, 20 + 19);
}

TEST(RealtimePacer, ATargetPastLineZeroIsPacedToItself) {
  // The clock can cross line 0 on its way to a later target (a block copy):
  // the whole target is waited for.
  FakeClock clock;
  Pacer pacer(clock);
  const Nanos target = refresh(3) + 5'000'000;
  EXPECT_EQ(pacer.pace(target), target);
  EXPECT_EQ(clock.real - 5'000'000'000, target);
}

TEST(RealtimePacer, BehindItRunsUnpacedAndFarBehindItJumps) {
  struct Case {
    const char* name;
    Nanos stall;  // real time lost before refresh 10
    bool jumps;
  };
  const Case cases[] = {
      {"a short stall is caught up with", 60'000'000, false},
      // Behind by 95 ms and 106 ms at refresh 10's line 0, either side of the 100 ms limit.
      {"a stall just short of the limit is caught up with", 109'000'000, false},
      {"a stall just past the limit is given up", 120'000'000, true},
      {"a stall past the limit is given up", 400'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Pacer pacer(clock);
    for (int64_t k = 0; k < 10; ++k) pacer.pace(refresh(k));
    clock.real += c.stall;
    clock.sleeps.clear();
    const int wentOn = clock.wentOnCalls;
    EXPECT_EQ(pacer.pace(refresh(10)), refresh(10));
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(clock.wentOnCalls, wentOn + 1);
    EXPECT_EQ(pacer.counts().jumps, c.jumps ? 1 : 0);
    // Without a jump the refreshes the stall covered come at once; after
    // one, the next refresh is a refresh away from now.
    int64_t k = 11;
    while (clock.sleeps.empty() && k < 100) pacer.pace(refresh(k++));
    const int64_t caughtUpAt = k - 1;
    if (c.jumps) {
      EXPECT_EQ(caughtUpAt, 11);
    } else {
      EXPECT_EQ(caughtUpAt, 9 + c.stall / (refresh(1) - refresh(0)) + 1);
    }
  }
}

TEST(RealtimePacer, AStoppedPacerHoldsNothingBack) {
  FakeClock clock;
  Pacer pacer(clock);
  pacer.stop();
  EXPECT_EQ(pacer.pace(refresh(100)), refresh(100));
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST(RealtimePacer, AStopWhileItSleepsEndsTheWait) {
  FakeClock clock;
  Pacer pacer(clock);
  clock.afterSleep = [&] { pacer.stop(); };
  EXPECT_EQ(pacer.pace(refresh(100)), refresh(100));
  EXPECT_EQ(clock.sleeps.size(), 1u);
}

TEST(RealtimePacer, ASleepIsNeverLongerThanItsLimit) {
  // A stop or a device that starts must be seen within a sleep.
  FakeClock clock;
  Pacer pacer(clock);
  pacer.pace(refresh(0));
  clock.real -= 50'000'000;  // the real clock 50 ms behind
  pacer.pace(refresh(1));
  ASSERT_GE(clock.sleeps.size(), 3u);
  for (Nanos s : clock.sleeps) EXPECT_LE(s, Pacer::longestSleep);
}

// A device that takes a buffer at a time, at `rate` against the real clock:
// its clock moves in whole buffers while the pacer sleeps.
struct DeviceRun {
  static constexpr Nanos lead = 60'000'000;
  static constexpr Nanos step = 41'000'000;
  FakeClock clock;
  FakeDevice device;
  Pacer pacer{clock};
  double rate = 1.0;
  Nanos from = 0;     // the device's position when it (re)started
  Nanos startedAt = 0;  // at this real time
  bool playing = true;
  DeviceRun() {
    pacer.followSound(&device, lead, 2 * step);
    clock.afterSleep = [this] { move(); };
    startedAt = clock.real;
    move();
  }
  void move() {
    const Nanos position = from + static_cast<Nanos>(static_cast<double>(clock.real - startedAt) * rate);
    device.played = playing ? position / step * step : -1;
  }
  // Runs refreshes [first, last) and returns the most and the least the run
  // stood ahead of what the device had played, at line 0.
  std::pair<Nanos, Nanos> run(int64_t first, int64_t last) {
    Nanos most = INT64_MIN, least = INT64_MAX;
    for (int64_t k = first; k < last; ++k) {
      move();
      EXPECT_EQ(pacer.pace(refresh(k)), refresh(k));
      if (!playing) continue;
      most = std::max(most, refresh(k) - device.played);
      least = std::min(least, refresh(k) - device.played);
    }
    return {most, least};
  }
};

TEST(RealtimePacer, APlayingDeviceHoldsTheRunItsLeadAheadWhicheverWayItDrifts) {
  // 2 % fast or slow against the display's clock: over a minute the real
  // clock alone would leave the run 1.2 s ahead of the device or behind it.
  for (double rate : {0.98, 1.0, 1.02}) {
    SCOPED_TRACE(rate);
    DeviceRun r;
    r.rate = rate;
    r.from = -DeviceRun::lead;
    const auto [most, least] = r.run(0, 70 * 60);
    EXPECT_LE(most, DeviceRun::lead + 3 * DeviceRun::step);
    EXPECT_GE(least, DeviceRun::lead - DeviceRun::step);
  }
}

// A device at the real clock's pace moves in whole buffers; between its
// steps the real clock paces the run: a refresh every refresh, not a few at
// once each time the device takes a buffer.
TEST(RealtimePacer, ADeviceThatKeepsTheRealClocksPaceLeavesTheRefreshesEvenlySpaced) {
  DeviceRun r;
  r.from = -DeviceRun::lead;
  r.run(0, 100);
  Nanos last = r.clock.real;
  for (int64_t k = 100; k < 400; ++k) {
    r.run(k, k + 1);
    EXPECT_NEAR(static_cast<double>(r.clock.real - last), static_cast<double>(refresh(1)), 1e6) << "refresh " << k;
    last = r.clock.real;
  }
}

TEST(RealtimePacer, ADeviceThatRanDryHandsTheRunBackToTheRealClockAndTakesItAgain) {
  DeviceRun r;
  r.from = -DeviceRun::lead;
  r.run(0, 200);
  // Run dry: -1 while it fills up again, and the run goes on at the real
  // clock's pace meanwhile, neither stopped nor racing.
  const Nanos stoppedAt = r.device.played;
  r.playing = false;
  const Nanos realBefore = r.clock.real;
  r.run(200, 300);
  EXPECT_NEAR(static_cast<double>(r.clock.real - realBefore), static_cast<double>(refresh(299) - refresh(199)),
              static_cast<double>(refresh(1)));
  // Playing again from where it stopped: the run is held to it once more.
  r.playing = true;
  r.from = stoppedAt;
  r.startedAt = r.clock.real;
  const auto [most, least] = r.run(300, 600);
  EXPECT_LE(most, DeviceRun::lead + 3 * DeviceRun::step + (refresh(299) - stoppedAt));
  const auto [mostLater, leastLater] = r.run(600, 900);
  EXPECT_LE(mostLater, DeviceRun::lead + 3 * DeviceRun::step);
  EXPECT_GE(leastLater, DeviceRun::lead - DeviceRun::step);
}

// A device faster or slower than the real clock, then run dry: the run goes
// on from where the device held it, at the real clock's pace, without a jump,
// however far the two drifted apart while it played.
TEST(RealtimePacer, ADriftingDeviceThatRunsDryLeavesTheRunAtTheRealClocksPace) {
  for (double rate : {0.98, 1.02}) {
    SCOPED_TRACE(rate);
    DeviceRun r;
    r.rate = rate;
    r.from = -DeviceRun::lead;
    r.run(0, 70 * 60);
    r.playing = false;
    const Nanos realBefore = r.clock.real;
    r.run(70 * 60, 70 * 60 + 100);
    EXPECT_NEAR(static_cast<double>(r.clock.real - realBefore),
                static_cast<double>(refresh(70 * 60 + 99) - refresh(70 * 60 - 1)), static_cast<double>(refresh(1)));
    // Never far from either clock: no stretch run unpaced, no jump.
    EXPECT_EQ(r.pacer.counts().jumps, 0);
  }
}

// --- a run's keys ---------------------------------------------------------

class CountedSound final : public pc::SoundSink {
 public:
  int64_t count = 0;
  void samples(const int16_t*, size_t n) override { count += static_cast<int64_t>(n); }
};

class KeptFrames final : public hosts::RealtimeFrames {
 public:
  std::vector<int64_t> refreshes;
  std::vector<uint8_t> modes;
  const CountedSound* sound = nullptr;
  std::vector<int64_t> unsentSamples;  // at each frame: the samples before its line 0 not yet sent
  void frame(const pc::Snapshot& s) override {
    refreshes.push_back(s.refresh);
    if (sound) unsentSamples.push_back(pc::samplesBefore(s.time) - sound->count);
  }
  void modeChanged(uint8_t mode) override { modes.push_back(mode); }
};

class KeptRun final : public hosts::RunWriter {
 public:
  std::vector<hosts::RunKey> keys;
  std::vector<int64_t> ends;
  void key(const hosts::RunKey& key) override { keys.push_back(key); }
  void end(int64_t refreshes) override { ends.push_back(refreshes); }
  void replaced(const hosts::Run& run) override { keys = run.keys; }
};

struct MachineRun {
  FakeClock clock;
  KeptFrames frames;
  KeptRun writer;
  hosts::RealtimeRun run{clock, frames, 99, {"l"}};
  MachineRun() {
    run.recordTo(&writer);
    pc::powerOn(run, run.machineConfig());
    pc::biosVideo(0x13);
  }
  // Waits out one refresh as the intro's loop does: the retrace, then past it.
  static void nextRefresh() {
    while (!(pc::inPort(0x3DA) & 8)) {
    }
    while (pc::inPort(0x3DA) & 8) {
    }
  }
};

TEST(RealtimeRun, KeysEnterAtTheNextLineZeroAndAreKeptWithThatRefresh) {
  MachineRun m;
  MachineRun::nextRefresh();
  const int64_t shown = m.run.refreshesShown();
  ASSERT_GT(shown, 0);
  m.run.handOver({'2', 0x03});
  m.run.handOver({0x1B, 0x01});
  // Not in the buffer before the refresh's line 0.
  EXPECT_FALSE(pc::keyPressed());
  MachineRun::nextRefresh();
  ASSERT_TRUE(pc::keyPressed());
  EXPECT_EQ(pc::readKey(), '2');
  EXPECT_EQ(pc::readKey(), 0x1B);
  const std::vector<hosts::RunKey> expected = {{shown, {'2', 0x03}}, {shown, {0x1B, 0x01}}};
  EXPECT_EQ(m.writer.keys, expected);
  const hosts::Run run = m.run.run();
  EXPECT_EQ(run.keys, expected);
  EXPECT_EQ(run.seed, 99u);
  EXPECT_EQ(run.arguments, std::vector<std::string>{"l"});
  EXPECT_EQ(m.frames.modes, std::vector<uint8_t>{0x13});
  EXPECT_FALSE(m.frames.refreshes.empty());
}

TEST(RealtimeRun, AKeyTheFullBufferDropsIsNotInTheRun) {
  MachineRun m;
  for (int i = 0; i < 20; ++i) m.run.handOver({static_cast<uint8_t>('a' + i), 0x1E});
  MachineRun::nextRefresh();
  // The BIOS buffer holds 15.
  EXPECT_EQ(m.writer.keys.size(), 15u);
  EXPECT_EQ(m.run.run().keys.size(), 15u);
  EXPECT_EQ(m.writer.keys.back().key.character, 'a' + 14);
}

TEST(RealtimeRun, ARunCutShortGetsItsEndOnceAndNothingAfter) {
  MachineRun m;
  for (int i = 0; i < 3; ++i) MachineRun::nextRefresh();
  const int64_t shown = m.run.refreshesShown();
  m.run.endCutShort();
  m.run.endCutShort();
  EXPECT_EQ(m.writer.ends, std::vector<int64_t>{shown});
  EXPECT_EQ(m.run.run().end, shown);
  m.run.handOver({'1', 0x02});
  MachineRun::nextRefresh();
  EXPECT_TRUE(m.writer.keys.empty());
}

TEST(RealtimeRun, AFrameComesWithTheSoundUpToItsLineZeroSent) {
  // The device plays the run a lead behind: a refresh's sound must be on its
  // way when its picture is, not at the next timer tick.
  MachineRun m;
  CountedSound sound;
  pc::setSoundSink(&sound);
  m.frames.sound = &sound;
  for (int i = 0; i < 10; ++i) MachineRun::nextRefresh();
  ASSERT_GE(m.frames.unsentSamples.size(), 9u);
  for (int64_t unsent : m.frames.unsentSamples) EXPECT_EQ(unsent, 0);
  pc::setSoundSink(nullptr);
}

TEST(RealtimeRun, TheSeedGivenIsTheRunsAndNoneIsANewOneEachTime) {
  EXPECT_EQ(hosts::seedOrClock(0), 0u);
  EXPECT_EQ(hosts::seedOrClock(UINT64_MAX), UINT64_MAX);
  const uint64_t first = hosts::seedOrClock(std::nullopt);
  uint64_t second = first;
  for (int i = 0; i < 1000 && second == first; ++i) second = hosts::seedOrClock(std::nullopt);
  EXPECT_NE(first, second);
}

// --- the signals that end a run ---------------------------------------------

TEST(StopSignals, TheRunEndsOnEverySignalThatEndsAProcessButThoseIgnoredAtTheStart) {
  ::signal(SIGUSR2, SIG_IGN);  // as nohup leaves SIGHUP
  const std::vector<int> taken = hosts::stopSignalNumbers();
  auto has = [&](int number) { return std::find(taken.begin(), taken.end(), number) != taken.end(); };
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX}) {
    EXPECT_TRUE(has(number)) << strsignal(number);
  }
  EXPECT_FALSE(has(SIGUSR2)) << "ignored at the start";
  EXPECT_FALSE(has(SIGPIPE)) << "a failed write of the program's own";
}

// Waits (a bounded while, for a state) until `done` holds.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// Before the window's loop runs (and after), there is nothing of its own to
// close: a signal ends the process by itself at once.
TEST(StopSignalsDeathTest, OutsideTheLoopASignalEndsTheProcessByItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hosts::watchStopSignals();
        ::kill(::getpid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        ::_exit(0);
      },
      testing::KilledBySignal(SIGUSR1), "");
}

// While it runs, a signal is noted and wakes the loop; the loop's end then
// ends the process by that signal.
TEST(StopSignalsDeathTest, WhileTheLoopRunsASignalWakesItAndItsEndEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hosts::watchStopSignals();
        std::atomic<int> woken{0};
        hosts::takeStopSignals([&] { ++woken; });
        ::kill(::getpid(), SIGTERM);
        if (!waitFor([&] { return woken.load() > 0; })) ::_exit(2);
        if (hosts::stopSignalReceived() != SIGTERM) ::_exit(3);
        std::fputs("the loop ends\n", stderr);
        hosts::releaseStopSignals();
        ::_exit(0);
      },
      testing::KilledBySignal(SIGTERM), "the loop ends");
}

}  // namespace
