// A run played with seeks and keys typed live: what it shows and sounds from
// the refresh it went to equals the capture's straight run of the same run.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control/program.h"
#include "hosts/capture/offline_host.h"
#include "hosts/keys/key_names.h"
#include "hosts/runs/run_player.h"
#include "pc/machine.h"

namespace {

uint64_t frameHash(const pc::Snapshot& s) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < pc::screenBytes; ++i) h = (h ^ s.pixels[i]) * 1099511628211ULL;
  for (size_t i = 0; i < pc::dacBytes; ++i) h = (h ^ s.dac[i]) * 1099511628211ULL;
  return h;
}

// What a run showed and sounded: each refresh's hash, and the samples from
// the first refresh kept on, each at its index from power-on.
struct Seen {
  std::map<int64_t, uint64_t> frames;
  int64_t firstSample = -1;
  std::vector<int16_t> sound;
};

struct Recorder final : hosts::FrameSink, pc::SoundSink {
  Seen seen;
  int64_t heard = 0;  // every sample it got, those of a run left by a seek too
  void frame(const pc::Snapshot& s) override {
    if (seen.firstSample < 0) seen.firstSample = pc::samplesBefore(s.time);
    seen.frames[s.refresh] = frameHash(s);
  }
  void samples(const int16_t* data, size_t count) override {
    seen.sound.insert(seen.sound.end(), data, data + count);
    heard += static_cast<int64_t>(count);
  }
};

hosts::Run runOf(uint64_t seed, const std::vector<std::pair<int64_t, std::string>>& keys, int64_t end) {
  hosts::Run run;
  run.seed = seed;
  for (const auto& [refresh, name] : keys) run.keys.push_back({refresh, *hosts::keyByName(name)});
  run.end = end;
  return run;
}

// The capture's run: the offline host, its keys scripted.
Seen straight(const hosts::Run& run) {
  hosts::OfflineHost host;
  Recorder recorder;
  host.addFrameSink(&recorder);
  host.addSoundSink(&recorder);
  for (const hosts::RunKey& k : run.keys) host.addKey({k.refresh, k.key.character, k.key.scan});
  host.setRefreshLimit(*run.end);
  pc::MachineConfig config;
  config.seed = run.seed;
  config.arguments = run.arguments;
  pc::powerOn(host, config);
  pc::setSoundSink(&host);
  pc::run(intro::runIntro);
  pc::flushSound();
  return recorder.seen;
}

// A host as a real-time one drives the player, unpaced: at each refresh in
// `seeks` it seeks (a refresh shown from then on is kept, as the samples
// heard from it on), at each in `typing` after a seek it hands its keys over;
// each once.
struct SeekingHost final : pc::Host {
  hosts::RunPlayer& player;
  std::map<int64_t, int64_t> seeks;  // at refresh -> to refresh, each taken once
  std::multimap<int64_t, hosts::BiosKey> typing;
  int64_t stopAt = -1;
  Recorder recorder;
  int arrivals = 0;
  std::set<int64_t> positionsWhileHidden;
  explicit SeekingHost(hosts::RunPlayer& p) : player(p) {}

  int64_t hiddenLimit = -1;  // a pass hidden for more refreshes than this is stopped (a fault's endless pass)
  int64_t hidden = 0;
  void scanOut(const pc::Snapshot& s) override {
    const auto frame = player.atScanOut(s);
    if (frame == hosts::RunPlayer::Frame::hidden) {
      if (hiddenLimit >= 0 && ++hidden > hiddenLimit) player.stop();
      positionsWhileHidden.insert(player.position());
      takeSeek(s.refresh);
      return;
    }
    if (frame == hosts::RunPlayer::Frame::arrived) {
      ++arrivals;
      recorder.seen = Seen{};
    }
    recorder.frame(s);
    if (arrivals > 0) {
      const auto [from, to] = typing.equal_range(s.refresh);
      for (auto t = from; t != to; ++t) player.handOver(t->second);
      typing.erase(from, to);
    }
    if (s.refresh == stopAt) player.stop();
    takeSeek(s.refresh);
  }
  void takeSeek(int64_t refresh) {
    if (const auto at = seeks.find(refresh); at != seeks.end()) {
      player.seek(at->second);
      seeks.erase(at);
    }
  }
};

Seen played(hosts::RunPlayer& player, SeekingHost& host) {
  pc::MachineConfig config;
  player.play(host, config, intro::runIntro, &host.recorder);
  pc::flushSound();
  return host.recorder.seen;
}

// From the refresh `from` on, `got` shows and sounds what `want` does.
void expectSameFrom(const Seen& got, const Seen& want, int64_t from, const std::string& name) {
  ASSERT_FALSE(got.frames.empty()) << name << ": nothing shown";
  EXPECT_EQ(got.frames.begin()->first, from) << name << ": the first refresh shown";
  EXPECT_EQ(got.frames.rbegin()->first, want.frames.rbegin()->first) << name << ": the last refresh shown";
  for (const auto& [refresh, hash] : got.frames) {
    const auto w = want.frames.find(refresh);
    ASSERT_TRUE(w != want.frames.end()) << name << ": refresh " << refresh << " is not in the straight run";
    ASSERT_EQ(hash, w->second) << name << ": refresh " << refresh << " differs";
  }
  ASSERT_GE(got.firstSample, want.firstSample) << name;
  const size_t offset = static_cast<size_t>(got.firstSample - want.firstSample);
  ASSERT_EQ(got.sound.size() + offset, want.sound.size()) << name << ": the sound's length";
  for (size_t i = 0; i < got.sound.size(); ++i) {
    ASSERT_EQ(got.sound[i], want.sound[offset + i]) << name << ": sample " << i << " after refresh " << from;
  }
}

TEST(RunPlayerSeek, ShowsAndSoundsWhatTheStraightRunDoesFromTheRefreshItWentTo) {
  struct Case {
    const char* name;
    hosts::Run run;
    std::map<int64_t, int64_t> seeks;  // at -> to
    int64_t shownFrom;
  };
  const auto keyed = runOf(7, {{300, "2"}, {900, "5"}, {2500, "esc"}}, 2700);
  const auto plain = runOf(1, {}, 1500);
  const Case cases[] = {
      {"back to the start", plain, {{500, 0}}, 0},
      {"forward from the opening into the frame loop", plain, {{40, 1200}}, 1200},
      {"back over the keys (music off, song 2) to before the first", keyed, {{2000, 100}}, 100},
      {"forward over two keys", keyed, {{100, 2400}}, 2400},
      {"to the refresh of a key", keyed, {{50, 900}}, 900},
      {"a second seek while the first runs to its refresh", keyed, {{1000, 2000}, {1500, 600}}, 600},
      {"past the end: its last refresh", plain, {{10, 9000}}, 1499},
  };
  for (const Case& c : cases) {
    const Seen want = straight(c.run);
    hosts::RunPlayer player(c.run);
    SeekingHost host(player);
    host.seeks = c.seeks;
    const Seen got = played(player, host);
    EXPECT_EQ(host.arrivals, 1) << c.name;
    expectSameFrom(got, want, c.shownFrom, c.name);
    // Besides that, only what was heard before the first seek: a pass to its
    // refresh is silent.
    EXPECT_LE(host.recorder.heard - static_cast<int64_t>(got.sound.size()),
              pc::samplesBefore(pc::refreshStart(c.seeks.begin()->first + 2)))
        << c.name;
    EXPECT_EQ(player.run(), c.run) << c.name << ": the run changed without a key typed";
  }
}

struct KeptKeys final : hosts::RunPlayer::Listener {
  std::vector<std::pair<size_t, bool>> added;  // the run's keys then, and whether later ones were dropped
  void keyAdded(const hosts::Run& run, bool dropped) override { added.emplace_back(run.keys.size(), dropped); }
};

TEST(RunPlayerSeek, AKeyTypedAfterASeekReplacesTheRunsLaterKeys) {
  // Back from 1000 to 200; "1" (and "3") typed as 500 is shown enters at 501: the key
  // at 900 and the end go, the one at 300 stays. Then a seek in the new run,
  // and a stop.
  const auto run = runOf(7, {{300, "2"}, {900, "5"}}, 1200);
  hosts::RunPlayer player(run);
  KeptKeys kept;
  player.listen(&kept);
  SeekingHost host(player);
  host.seeks = {{1000, 200}, {1400, 1300}};
  // Two keys in one refresh: the first drops the later keys, the second is added to it.
  host.typing = {{500, *hosts::keyByName("1")}, {500, *hosts::keyByName("3")}};
  host.stopAt = 1600;
  const Seen got = played(player, host);

  hosts::Run want = runOf(7, {{300, "2"}, {501, "1"}, {501, "3"}}, 0);
  want.end.reset();
  EXPECT_EQ(player.run(), want);
  EXPECT_EQ(kept.added, (std::vector<std::pair<size_t, bool>>{{2, true}, {3, false}}));
  want.end = 1601;  // the stop at 1600 ends the run where a limit of 1,601 ends a capture
  expectSameFrom(got, straight(want), 1300, "the new run");
}

// A seek, a load or a stop from another thread that meets a pass's power-on
// (which clears the power-off it asked for) still takes hold.
TEST(RunPlayerSeek, ASeekALoadOrAStopThatMeetsThePowerOnTakesHold) {
  const auto keyed = runOf(7, {{300, "2"}, {900, "5"}}, 1200);
  const auto other = runOf(9, {{100, "1"}}, 600);
  enum class What { seek, load, stop };
  struct Case {
    const char* name;
    std::map<int64_t, int64_t> seeks;  // at -> to, before the power-on met
    int pass;                          // the power-on met: 0 the first, 1 the next
    What what;
    int64_t to;  // the seek's refresh
  };
  const Case cases[] = {
      {"a seek at the first power-on", {}, 0, What::seek, 700},
      {"a seek at a seek's power-on", {{500, 1000}}, 1, What::seek, 300},
      {"a load at the first power-on", {}, 0, What::load, 0},
      {"a stop at the first power-on", {}, 0, What::stop, 0},
      {"a stop at a seek's power-on", {{500, 1000}}, 1, What::stop, 0},
  };
  for (const Case& c : cases) {
    hosts::RunPlayer player(keyed);
    SeekingHost host(player);
    host.seeks = c.seeks;
    host.hiddenLimit = 3000;
    int passes = 0;
    player.atPowerOn([&] {
      if (passes++ != c.pass) return;
      if (c.what == What::seek) player.seek(c.to);
      if (c.what == What::load) player.load(other);
      if (c.what == What::stop) player.stop();
    });
    pc::MachineConfig config;
    const int code = player.play(host, config, intro::runIntro, &host.recorder);
    pc::flushSound();
    const Seen& got = host.recorder.seen;
    if (c.what == What::stop) {
      EXPECT_EQ(code, 0) << c.name;
      EXPECT_EQ(passes, c.pass + 1) << c.name << ": a pass after the stop";
      if (c.seeks.empty()) {
        EXPECT_TRUE(got.frames.empty()) << c.name << ": shown after the stop";
      } else {
        ASSERT_FALSE(got.frames.empty()) << c.name;
        EXPECT_EQ(got.frames.rbegin()->first, c.seeks.begin()->first) << c.name << ": shown after the stop";
      }
      continue;
    }
    EXPECT_EQ(host.arrivals, 1) << c.name;
    expectSameFrom(got, straight(c.what == What::load ? other : keyed), c.to, c.name);
    EXPECT_EQ(player.run(), c.what == What::load ? other : keyed) << c.name;
  }
}

// Where a seek is asked for, and where it goes (what a slider shows at once):
// before the start is the start, past a known end its last refresh.
TEST(RunPlayerSeek, ASeekIsHeldBetweenTheStartAndTheLastRefresh) {
  const std::pair<int64_t, int64_t> withEnd[] = {{-350, 0}, {0, 0}, {700, 700}, {1499, 1499}, {1500, 1499}, {9000, 1499}};
  for (const auto& [asked, lands] : withEnd) {
    hosts::RunPlayer player(runOf(1, {}, 1500));
    player.seek(asked);
    EXPECT_EQ(player.position(), lands) << "a seek to " << asked << " in a run that ends at 1500";
  }
  hosts::Run open = runOf(1, {}, 0);
  open.end.reset();
  hosts::RunPlayer player(open);
  player.seek(9000);
  EXPECT_EQ(player.position(), 9000) << "a run whose end is not known yet";
  player.seek(-1);
  EXPECT_EQ(player.position(), 0);
}

// While a seek runs from power-on to its refresh, the position is the refresh
// it goes to (a slider does not jump back to where the seek came from); when
// the intro ends by itself, the run ends after the last refresh it showed.
TEST(RunPlayerSeek, APassIsAtItsTargetAndAnEndedRunEndsAfterItsLastRefresh) {
  hosts::Run run = runOf(7, {{800, "esc"}}, 0);
  run.end.reset();
  hosts::RunPlayer player(run);
  SeekingHost host(player);
  host.seeks = {{700, 300}};
  played(player, host);
  EXPECT_EQ(host.positionsWhileHidden, (std::set<int64_t>{300}));
  hosts::Run limited = run;
  limited.end = 100000;
  const Seen want = straight(limited);
  ASSERT_LT(want.frames.rbegin()->first, 99999) << "Esc ends the intro by itself";
  EXPECT_EQ(player.end(), want.frames.rbegin()->first + 1);
  // A run loaded then has no end but its own: a seek goes past the old one.
  player.load(run);
  EXPECT_EQ(player.end(), std::nullopt);
  player.seek(9000);
  EXPECT_EQ(player.position(), 9000);
}

// A key typed after a seek back, in a run with an end and no key after the
// refresh typed at, still ends that end: the run goes on past it.
TEST(RunPlayerSeek, AKeyTypedAfterASeekTakesTheEndAwayToo) {
  const auto run = runOf(7, {{300, "2"}}, 1200);
  hosts::RunPlayer player(run);
  SeekingHost host(player);
  host.seeks = {{1000, 200}};
  host.typing = {{500, *hosts::keyByName("1")}};
  host.stopAt = 1400;
  played(player, host);
  hosts::Run want = runOf(7, {{300, "2"}, {501, "1"}}, 0);
  want.end.reset();
  EXPECT_EQ(player.run(), want);
  EXPECT_EQ(host.recorder.seen.frames.rbegin()->first, 1400) << "the run ended at the end it had before the key";
}

// A run the intro ended by itself, played again from a seek back: a key typed
// there takes the end away, so that the run goes on past it.
TEST(RunPlayerSeek, AKeyTypedAfterASeekInARunThatEndedTakesItsEndAway) {
  hosts::Run run = runOf(7, {{800, "esc"}}, 0);
  run.end.reset();
  hosts::RunPlayer player(run);
  SeekingHost first(player);
  played(player, first);
  ASSERT_TRUE(player.end().has_value());
  const int64_t ended = *player.end();
  player.seek(200);
  SeekingHost again(player);
  again.typing = {{500, *hosts::keyByName("1")}};
  again.stopAt = ended + 100;
  played(player, again);
  EXPECT_EQ(player.end(), std::nullopt);
  EXPECT_EQ(again.recorder.seen.frames.rbegin()->first, ended + 100) << "the run ended where it had ended before";
}

// A run loaded (the page's link or file) starts from power-on with its own
// keys alone: a key handed over just before the load is not typed into it.
struct LoadingHost final : pc::Host {
  hosts::RunPlayer& player;
  hosts::Run next;
  bool loaded = false;
  explicit LoadingHost(hosts::RunPlayer& p, hosts::Run n) : player(p), next(std::move(n)) {}
  void scanOut(const pc::Snapshot& s) override {
    if (player.atScanOut(s) == hosts::RunPlayer::Frame::hidden) return;
    if (!loaded && s.refresh == 100) {
      player.handOver(*hosts::keyByName("2"));
      player.load(next);
      loaded = true;
    } else if (loaded && s.refresh == 300) {
      player.stop();
    }
  }
};

TEST(RunPlayerSeek, ALoadedRunTakesNoKeyHandedOverBeforeIt) {
  hosts::Run next = runOf(9, {{50, "5"}}, 0);
  next.end.reset();
  hosts::RunPlayer player(runOf(7, {}, 2000));
  LoadingHost host(player, next);
  pc::MachineConfig config;
  player.play(host, config, intro::runIntro, nullptr);
  EXPECT_TRUE(host.loaded);
  EXPECT_EQ(player.run(), next);
}

}  // namespace
