// Pause and seek in the real-time core, on a fake clock: the time paused is
// not counted, a paused run is the run as if never paused, and a seek holds
// the clock and the device to the refresh it went to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "control/program.h"
#include "hosts/realtime/pacer.h"
#include "hosts/realtime/realtime_run.h"
#include "hosts/window/sound_queue.h"
#include "pc/machine.h"

namespace {

using pc::Nanos;

constexpr Nanos start = 5'000'000'000;

// Real time stands still until someone sleeps.
class FakeClock final : public hosts::RealClock {
 public:
  Nanos real = start;
  std::vector<Nanos> sleeps;
  std::function<void()> afterSleep;
  Nanos now() override { return real; }
  void sleepFor(Nanos duration) override {
    sleeps.push_back(duration);
    real += duration;
    if (afterSleep) afterSleep();
  }
};

constexpr Nanos refresh(int64_t k) { return pc::refreshStart(k); }

TEST(RealtimePacerPlayer, TheTimePausedIsNotCountedAndARestartPacesFromItsRefresh) {
  FakeClock clock;
  hosts::Pacer pacer(clock);
  for (int64_t k = 0; k < 10; ++k) pacer.pace(refresh(k));
  int steps = 0;
  pacer.hold([&] { return steps++ < 50; });
  const Nanos paused = 50 * hosts::Pacer::holdStep;
  ASSERT_EQ(clock.real - start, refresh(9) + paused);

  struct Case {
    const char* name;
    std::function<void()> before;
    int64_t from;  // the refresh the clock stands at
  };
  const Case cases[] = {
      {"after the pause, refresh 10 a refresh after 9", [] {}, 9},
      {"a restart far on", [&] { pacer.restartAt(refresh(3000)); }, 3000},
      {"a restart back", [&] { pacer.restartAt(refresh(40)); }, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const Nanos real = clock.real;
    clock.sleeps.clear();
    EXPECT_EQ(pacer.pace(refresh(c.from + 1)), refresh(c.from + 1));
    // Neither caught up with at once nor waited for long: one refresh's sleep.
    EXPECT_EQ(clock.real - real, refresh(c.from + 1) - refresh(c.from));
    EXPECT_EQ(pacer.counts().jumps, 0);
  }
}

TEST(RealtimePacerPlayer, AHoldEndsWhenTheRunStops) {
  FakeClock clock;
  hosts::Pacer pacer(clock);
  clock.afterSleep = [&] {
    if (clock.sleeps.size() == 3) pacer.stop();
  };
  pacer.hold([] { return true; });
  EXPECT_EQ(clock.sleeps.size(), 3u);
}

// What a run showed, with the real time of each refresh.
class Shown final : public hosts::RealtimeFrames {
 public:
  FakeClock& clock;
  std::map<int64_t, uint64_t> hashes;
  std::map<int64_t, Nanos> realAt;
  std::map<int64_t, Nanos> timeOf;
  std::vector<int64_t> order;
  std::function<void(int64_t)> atRefresh;
  explicit Shown(FakeClock& c) : clock(c) {}
  void frame(const pc::Snapshot& s) override {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < pc::screenBytes; ++i) h = (h ^ s.pixels[i]) * 1099511628211ULL;
    for (size_t i = 0; i < pc::dacBytes; ++i) h = (h ^ s.dac[i]) * 1099511628211ULL;
    hashes[s.refresh] = h;
    realAt[s.refresh] = clock.real;
    timeOf[s.refresh] = s.time;
    order.push_back(s.refresh);
    if (atRefresh) atRefresh(s.refresh);
  }
};

// A sound device that takes everything at once, and what the player told it.
// Its clock is the window's queue's as a run paced on the real clock sees it:
// none while it plays in step, standing where it stopped while paused, none
// again from a restart on (it fills up anew).
class Device final : public pc::SoundSink, public hosts::PlayerSound, public hosts::SoundClock {
 public:
  std::vector<int16_t> heard;
  std::vector<bool> pauses;
  std::vector<Nanos> restarts;
  void samples(const int16_t* data, size_t count) override {
    heard.insert(heard.end(), data, data + count);
    position_ += static_cast<int64_t>(count);
  }
  void pause(bool on) override {
    pauses.push_back(on);
    playedUpTo_ = on ? pc::sampleTime(position_) : -1;
  }
  void restartAt(Nanos time) override {
    restarts.push_back(time);
    heard.clear();
    position_ = pc::samplesBefore(time);
    playedUpTo_ = -1;
  }
  Nanos playedUpTo() const override { return playedUpTo_; }

 private:
  int64_t position_ = 0;
  Nanos playedUpTo_ = -1;
};

struct Played {
  std::map<int64_t, uint64_t> hashes;
  std::map<int64_t, Nanos> realAt;
  std::map<int64_t, Nanos> timeOf;
  std::vector<int64_t> order;
  hosts::Run run;
  Device device;
};

// The intro on the fake clock, keys handed over as refreshes in `keys` are
// shown, stopped once 700 is; `script` does more at each refresh.
// `followDevice`: the run is held to the device's clock, as the window's is.
Played play(const std::map<int64_t, hosts::BiosKey>& keys,
            const std::function<void(int64_t, hosts::RealtimeRun&, FakeClock&)>& script,
            bool followDevice = false) {
  FakeClock clock;
  Shown shown(clock);
  hosts::RealtimeRun run(clock, shown, 5, {});
  Played result;
  if (followDevice) run.pacer().followSound(&result.device, 0, 0);
  shown.atRefresh = [&](int64_t r) {
    if (const auto k = keys.find(r); k != keys.end()) run.handOver(k->second);
    script(r, run, clock);
    if (r == 700) run.stop();
  };
  pc::MachineConfig config = run.machineConfig();
  config.ticksOnMainClock = true;
  run.play(intro::runIntro, config, &result.device, &result.device);
  pc::flushSound();
  result.hashes = shown.hashes;
  result.realAt = shown.realAt;
  result.timeOf = shown.timeOf;
  result.order = shown.order;
  result.run = run.run();
  return result;
}

TEST(RealtimeRunPlayer, APausedRunIsTheRunAsIfNeverPaused) {
  const std::map<int64_t, hosts::BiosKey> keys = {{300, {'2', 0x03}}, {450, {'5', 0x06}}};
  const Played straight = play(keys, [](int64_t, hosts::RealtimeRun&, FakeClock&) {});
  // Paused as 200 is shown, for 100 steps of the hold; a key handed over meanwhile.
  int held = 0;
  const Played paused = play(keys, [&](int64_t r, hosts::RealtimeRun& run, FakeClock& clock) {
    if (r != 200) return;
    run.pause(true);
    clock.afterSleep = [&] {
      if (!run.paused()) return;
      if (++held == 50) run.handOver({'3', 0x04});
      if (held == 100) run.pause(false);
    };
  });
  const Played unpausedWithTheKey = play({{200, {'3', 0x04}}, {300, {'2', 0x03}}, {450, {'5', 0x06}}},
                                         [](int64_t, hosts::RealtimeRun&, FakeClock&) {});
  EXPECT_NE(straight.hashes, unpausedWithTheKey.hashes) << "the key typed in the pause shows nowhere";
  EXPECT_EQ(paused.hashes, unpausedWithTheKey.hashes);
  EXPECT_EQ(paused.run, unpausedWithTheKey.run);
  EXPECT_TRUE(paused.device.heard == unpausedWithTheKey.device.heard) << "the sound differs";
  EXPECT_EQ(paused.device.pauses, (std::vector<bool>{true, false}));
  // The picture held for the pause; then on at the pace of the refreshes.
  const Nanos pauseLength = 100 * hosts::Pacer::holdStep;
  EXPECT_GE(paused.realAt.at(201) - paused.realAt.at(200), pauseLength);
  EXPECT_LE(paused.realAt.at(201) - paused.realAt.at(200), pauseLength + refresh(1) - refresh(0));
  EXPECT_EQ(paused.realAt.at(600) - paused.realAt.at(201), unpausedWithTheKey.realAt.at(600) -
                                                               unpausedWithTheKey.realAt.at(201));
}

// Paused at a scan-out, the flow waits in the pacer's hold; paused from
// another thread, it is most often asleep in the pacer's wait for the next
// refresh, which a paused device's clock alone would never end.
class ASeekWhilePaused : public testing::TestWithParam<bool> {};

TEST_P(ASeekWhilePaused, ShowsItsRefreshAndHoldsThere) {
  const bool pausedInTheWait = GetParam();
  int held = 0;
  const Played p = play(
      {},
      [&](int64_t r, hosts::RealtimeRun& run, FakeClock& clock) {
        if (r != 100 || held > 0) return;
        if (!pausedInTheWait) run.pause(true);
        clock.afterSleep = [&] {
          if (held == 0 && pausedInTheWait) run.pause(true);
          ++held;
          if (held == 10) run.seek(650);
          if (held == 40) run.pause(false);
        };
      },
      pausedInTheWait);
  // 100, then straight to 650: the refreshes on the way are not shown.
  ASSERT_GE(p.order.size(), 103u);
  const auto at100 = std::find(p.order.begin(), p.order.end(), 100);
  ASSERT_NE(at100, p.order.end());
  EXPECT_EQ(*(at100 + 1), 650);
  EXPECT_EQ(*(at100 + 2), 651);
  ASSERT_EQ(p.device.restarts.size(), 1u);
  EXPECT_EQ(p.device.restarts[0], p.timeOf.at(650)) << "the device does not start again at the refresh";
  // Held at 650 for the rest of the pause, then a refresh at a time.
  EXPECT_GE(p.realAt.at(651) - p.realAt.at(650), 29 * hosts::Pacer::holdStep);
  EXPECT_LE(p.realAt.at(651) - p.realAt.at(650), 31 * hosts::Pacer::holdStep + refresh(1) - refresh(0))
      << "the clock is not held to the refresh it went to";
  EXPECT_EQ(p.realAt.at(700) - p.realAt.at(651), refresh(700) - refresh(651));
  EXPECT_EQ(p.run.keys.size(), 0u);
}

// What a recorder is told: the keys as typed, and all of them again when a
// key typed after a seek back replaces the later ones.
class Written final : public hosts::RunWriter {
 public:
  std::vector<hosts::RunKey> keys;
  void key(const hosts::RunKey& key) override { keys.push_back(key); }
  void end(int64_t) override {}
  void replaced(const hosts::Run& run) override { keys = run.keys; }
};

TEST(RealtimeRunPlayer, AKeyAfterASeekBackRewritesTheRecordedKeys) {
  Written written;
  int phase = 0;
  const Played p = play({}, [&](int64_t r, hosts::RealtimeRun& run, FakeClock&) {
    if (r == 0 && phase == 0) run.recordTo(&written);
    if (phase == 0 && r == 300) run.handOver({'2', 0x03});
    if (phase == 0 && r == 450) run.handOver({'5', 0x06});
    if (phase == 0 && r == 500) {
      phase = 1;
      run.seek(350);
    }
    if (phase == 1 && r == 400) {
      phase = 2;
      run.handOver({'9', 0x0A});
    }
  });
  const std::vector<hosts::RunKey> want = {{301, {'2', 0x03}}, {401, {'9', 0x0A}}};
  EXPECT_EQ(p.run.keys, want);
  EXPECT_EQ(written.keys, want);
}

INSTANTIATE_TEST_SUITE_P(RealtimeRunPlayer, ASeekWhilePaused, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "PausedAsThePacerWaitsOnTheDevice" : "PausedAtAScanOut";
                         });

}  // namespace

// The window's device queue: silence while paused, its samples kept for
// after; after a seek, what it held goes and its clock counts from there.
TEST(WindowSoundQueuePlayer, PausedItPlaysSilenceAndAfterASeekCountsFromItsRefresh) {
  hosts::SoundQueue queue(100, 100000);
  std::vector<int16_t> samples(400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
  queue.push(samples.data(), samples.size());
  std::vector<int16_t> out(100);
  queue.fill(out.data(), out.size());
  ASSERT_EQ(out[0], 1);
  const Nanos played = queue.playedUpTo();
  queue.pause(true);
  queue.fill(out.data(), out.size());
  EXPECT_EQ(out, std::vector<int16_t>(100, 0));
  EXPECT_EQ(queue.playedUpTo(), played) << "the pause counted as played";
  queue.pause(false);
  queue.fill(out.data(), out.size());
  EXPECT_EQ(out[0], 101) << "the pause lost samples";

  const Nanos at = pc::sampleTime(1'000'000);
  queue.restartAt(at);
  EXPECT_EQ(queue.playedUpTo(), -1) << "the device plays on while it fills up";
  queue.push(samples.data(), samples.size());
  queue.fill(out.data(), out.size());
  EXPECT_EQ(out[0], 1) << "what it held before the seek is played";
  EXPECT_EQ(queue.playedUpTo(), pc::sampleTime(1'000'100));
}
