// The project's OPL2 core against the reference (Nuked OPL3 through
// libadplug), sample for sample: both songs as the machine plays them, and
// random register logs aimed at each part of the chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "music/songs.h"
#include "pc/clock.h"
#include "pc/hsc_player.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace {

// Both cores as one chip: each write goes to both, each sample is compared.
class TwinChip final : public pc::Opl2 {
 public:
  int64_t compared = 0;
  int64_t firstDifference = -1;
  int16_t own = 0, reference = 0;  // the samples there

  void reset() override {
    own_->reset();
    nuked_->reset();
  }
  void write(uint8_t reg, uint8_t value) override {
    own_->write(reg, value);
    nuked_->write(reg, value);
  }
  void generate(int16_t* out, size_t count) override {
    std::vector<int16_t> theirs(count);
    own_->generate(out, count);
    nuked_->generate(theirs.data(), count);
    for (size_t i = 0; i < count && firstDifference < 0; ++i) {
      if (out[i] != theirs[i]) {
        firstDifference = compared + static_cast<int64_t>(i);
        own = out[i];
        reference = theirs[i];
      }
    }
    compared += static_cast<int64_t>(count);
  }

 private:
  std::unique_ptr<pc::Opl2> own_ = pc::makeChip(pc::ChipCore::own);
  std::unique_ptr<pc::Opl2> nuked_ = pc::makeChip(pc::ChipCore::nuked);
};

std::string where(const TwinChip& twin) {
  return "first difference at sample " + std::to_string(twin.firstDifference) + " (" +
         std::to_string(twin.firstDifference / pc::chipRate) + " s): own " + std::to_string(twin.own) + ", Nuked " +
         std::to_string(twin.reference) + "; " + std::to_string(twin.compared) + " compared";
}

struct NoSink : pc::SoundSink {
  void samples(const int16_t*, size_t) override {}
};

// --- The songs, as the machine plays them -------------------------------------

struct SongsOnBothCores : ::testing::Test {
  testing_support::TestHost host;
  NoSink sink;
  TwinChip* twin = nullptr;

  void SetUp() override {
    auto chip = std::make_unique<TwinChip>();
    twin = chip.get();
    pc::installChip(std::move(chip));
    testing_support::powerOnForTest(host);
    pc::setSoundSink(&sink);
  }
  void TearDown() override {
    pc::setSoundSink(nullptr);
    pc::selectChip(pc::ChipCore::own);
  }

  static void startAsStartupDoes() {
    intro::currentSong = 1;
    intro::loadPlayer();
    intro::setSong(intro::songModule1, intro::songModule1Size);
    intro::startSong(0, 1);
  }
  static void play(pc::Nanos duration) {
    const pc::Nanos until = pc::now() + duration;
    while (pc::now() < until) pc::cpuTime(10'000);
  }
  // Plays until the song's order list has gone round once (back to an
  // earlier entry), and a second more.
  static void playWhole() {
    const pc::Nanos limit = pc::now() + 600'000'000'000LL;
    unsigned furthest = pc::hscPlayerStatus().orderEntry;
    while (pc::now() < limit) {
      pc::cpuTime(10'000);
      const unsigned entry = pc::hscPlayerStatus().orderEntry;
      if (entry < furthest) break;
      furthest = entry;
    }
    ASSERT_LT(pc::now(), limit) << "the song never went round";
    play(1'000'000'000);
  }
};

// Song 1 as startup starts it, whole.
TEST_F(SongsOnBothCores, SongOneFromTheStartWhole) {
  startAsStartupDoes();
  playWhole();
  EXPECT_GT(twin->compared, 30 * pc::chipRate);
  EXPECT_EQ(twin->firstDifference, -1) << where(*twin);
}

// Key 2 in the middle of song 1: song 2, whole.
TEST_F(SongsOnBothCores, KeyTwoSwitchesToSongTwoWhole) {
  startAsStartupDoes();
  play(7'300'000'000);
  intro::switchSong(2);
  playWhole();
  EXPECT_GT(twin->compared, 30 * pc::chipRate);
  EXPECT_EQ(twin->firstDifference, -1) << where(*twin);
}

// Keys 2, 1 and 9, the music on again, and the end of a run: every note let
// go and rung out.
TEST_F(SongsOnBothCores, KeysOneTwoNineAndTheEndOfARun) {
  startAsStartupDoes();
  play(4'000'000'000);
  intro::switchSong(2);
  play(5'200'000'000);
  intro::switchSong(1);
  play(3'100'000'000);
  intro::switchSong(9);
  play(1'000'000'000);
  intro::switchSong(2);
  play(2'000'000'000);
  pc::finishSound(pc::now(), 500'000'000, 3'000'000'000);
  EXPECT_GT(twin->compared, 15 * pc::chipRate);
  EXPECT_EQ(twin->firstDifference, -1) << where(*twin);
}

// --- Random register logs ---------------------------------------------------

// What a log writes, by kind; each scenario weighs them differently.
enum Kind {
  anyRegister,   // any register 0x00 to 0xFF, any value
  voice,         // a channel's two operators set to sound, keyed on
  keyFlip,       // a channel keyed on or off, pitch kept
  pitch,         // F-number and block, key kept
  operatorBits,  // 0x20: tremolo, vibrato, sustain, KSR, multiple
  depths,        // 0xBD's tremolo and vibrato depth, rhythm bits kept
  noteSelect,    // 0x08
  rhythm,        // 0xBD with the rhythm bit mostly on, drums at random
  waveSelect,    // 0x01's waveform select enable
  waveform,      // 0xE0 to 0xF5
  storm,         // a burst of 1,100 to 1,600 key writes at one sample
  kinds
};

struct Scenario {
  const char* name;
  int weights[kinds];
  int longGaps;    // per 100 writes, a gap of up to 6,000 samples
  int64_t length;  // samples
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// The operator register offsets of channel c's modulator (the carrier is 3 on).
uint8_t operatorOffset(int c) { return static_cast<uint8_t>((c / 3) * 8 + c % 3); }

class LogWriter {
 public:
  LogWriter(uint32_t seed, pc::Opl2& a, pc::Opl2& b) : rng_(seed), a_(a), b_(b) {}

  void write(uint8_t reg, uint8_t value) {
    shadow_[reg] = value;
    a_.write(reg, value);
    b_.write(reg, value);
  }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  uint8_t byte() { return static_cast<uint8_t>(below(256)); }

  void emit(Kind kind) {
    const int c = below(9);
    const uint8_t op = static_cast<uint8_t>(operatorOffset(c) + 3 * below(2));
    switch (kind) {
      case anyRegister: write(byte(), byte()); break;
      case voice:
        for (int k = 0; k < 2; ++k) {
          const auto o = static_cast<uint8_t>(operatorOffset(c) + 3 * k);
          write(0x20 + o, byte());
          write(0x40 + o, static_cast<uint8_t>((byte() & 0xC0) | below(k ? 24 : 48)));
          write(0x60 + o, static_cast<uint8_t>(((4 + below(12)) << 4) | below(16)));
          write(0x80 + o, byte());
          write(0xE0 + o, byte());
        }
        write(0xC0 + c, byte());
        write(0xA0 + c, byte());
        write(0xB0 + c, static_cast<uint8_t>(0x20 | (byte() & 0x1F)));
        break;
      case keyFlip: write(0xB0 + c, shadow_[0xB0 + c] ^ 0x20); break;
      case pitch:
        write(0xA0 + c, byte());
        write(0xB0 + c, static_cast<uint8_t>((shadow_[0xB0 + c] & 0x20) | (byte() & 0x1F)));
        break;
      case operatorBits: write(0x20 + op, byte()); break;
      case depths: write(0xBD, static_cast<uint8_t>((shadow_[0xBD] & 0x3F) | (byte() & 0xC0))); break;
      case noteSelect: write(0x08, byte()); break;
      case rhythm: write(0xBD, static_cast<uint8_t>((below(5) ? 0x20 : 0x00) | (byte() & 0xDF))); break;
      case waveSelect: write(0x01, byte()); break;
      case waveform: write(static_cast<uint8_t>(0xE0 + below(0x16)), byte()); break;
      case storm:
        for (int i = 1100 + below(500); i > 0; --i) {
          if (below(4)) {
            const int k = below(9);
            write(0xB0 + k, shadow_[0xB0 + k] ^ 0x20);
          } else {
            write(0xBD, static_cast<uint8_t>(shadow_[0xBD] ^ (1 << below(6))));
          }
        }
        break;
      default: break;
    }
  }

  // The next write's kind, by the scenario's weights.
  Kind pick(const Scenario& s) {
    int total = 0;
    for (int w : s.weights) total += w;
    int r = below(total);
    for (int k = 0; k < kinds; ++k) {
      if (r < s.weights[k]) return static_cast<Kind>(k);
      r -= s.weights[k];
    }
    return anyRegister;
  }
  int gap(const Scenario& s) {
    if (below(100) < s.longGaps) return below(6000);
    return below(3) ? below(3) : below(200);
  }

 private:
  std::mt19937 rng_;
  pc::Opl2& a_;
  pc::Opl2& b_;
  uint8_t shadow_[256] = {};
};

// Both cores side by side, driven by the test.
class CorePair {
 public:
  std::unique_ptr<pc::Opl2> own = pc::makeChip(pc::ChipCore::own);
  std::unique_ptr<pc::Opl2> nuked = pc::makeChip(pc::ChipCore::nuked);
  int64_t compared = 0;
  int64_t firstDifference = -1;
  void render(size_t n) {
    std::vector<int16_t> a(n), b(n);
    own->generate(a.data(), n);
    nuked->generate(b.data(), n);
    for (size_t i = 0; i < n && firstDifference < 0; ++i) {
      if (a[i] != b[i]) firstDifference = compared + static_cast<int64_t>(i);
    }
    compared += static_cast<int64_t>(n);
  }
};

constexpr int h = 0;  // a kind this scenario leaves out
const Scenario scenarios[] = {
    //                      any voice flip pitch 0x20 depth nts rhy wsel wave storm
    {"every register, every bit", {30, 6, 6, 4, 4, 2, 2, 2, 2, 4, h}, 4, 600'000},
    {"tremolo", {1, 4, 2, 1, 8, 4, h, h, h, 1, h}, 20, 400'000},
    {"vibrato depth", {1, 4, 2, 4, 8, 4, h, h, h, 1, h}, 20, 400'000},
    {"KSR and note select", {1, 6, 8, 8, 8, h, 6, h, h, 1, h}, 8, 400'000},
    {"rhythm mode", {2, 6, 2, 4, 2, 2, 1, 12, h, 2, h}, 10, 500'000},
    {"waveform select on and off", {1, 6, 4, 2, 2, h, h, 1, 8, 12, h}, 8, 300'000},
    {"key on and off storms", {2, 6, 8, 2, 2, 1, h, 4, h, 1, 1}, 6, 500'000},
};

struct RandomLogs : ::testing::TestWithParam<Scenario> {};

TEST_P(RandomLogs, GiveTheSameSamplesAsTheReference) {
  const Scenario& s = GetParam();
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    CorePair pair;
    pair.own->reset();
    pair.nuked->reset();
    LogWriter log(seed * 7919 + static_cast<uint32_t>(s.length), *pair.own, *pair.nuked);
    std::mt19937 pieces(seed);
    while (pair.compared < s.length && pair.firstDifference < 0) {
      log.emit(log.pick(s));
      // The machine renders in pieces of any length between writes.
      for (int left = log.gap(s); left > 0;) {
        const int n = std::min(left, 1 + static_cast<int>(pieces() % 700));
        pair.render(static_cast<size_t>(n));
        left -= n;
      }
    }
    pair.render(20'000);  // and rings out
    EXPECT_EQ(pair.firstDifference, -1) << s.name << ", seed " << seed << ": first difference at sample "
                                        << pair.firstDifference;
  }
}

INSTANTIATE_TEST_SUITE_P(Opl2Core, RandomLogs, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) {
                               name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
                               upper = false;
                             } else {
                               upper = true;
                             }
                           }
                           return name;
                         });

TEST(Opl2Core, ResetForgetsEverythingIncludingTheWritesStillQueued) {
  CorePair pair;
  LogWriter log(5, *pair.own, *pair.nuked);
  for (int i = 0; i < 40; ++i) log.emit(voice);
  pair.render(300);
  for (int i = 0; i < 40; ++i) log.emit(voice);  // still queued at the reset
  pair.own->reset();
  pair.nuked->reset();
  for (int i = 0; i < 10; ++i) log.emit(voice);
  pair.render(30'000);
  EXPECT_EQ(pair.firstDifference, -1) << "first difference at sample " << pair.firstDifference;
}

// Tremolo turned on after a long stretch without it anywhere: the depth the
// first sample takes is where the tremolo has moved to meanwhile.
TEST(Opl2Core, TremoloTurnedOnAfterAStretchWithoutIt) {
  CorePair pair;
  LogWriter log(11, *pair.own, *pair.nuked);
  const uint8_t note[][2] = {{0x20, 0x01}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x63, 0xF0},
                             {0x83, 0x0F}, {0xBD, 0x80}, {0xA0, 0x98}, {0xB0, 0x31}};
  for (const auto& w : note) log.write(w[0], w[1]);
  for (int round = 0; round < 6; ++round) {
    pair.render(3'000 + 1'700 * static_cast<size_t>(round));  // the tremolo moves on unheard
    log.write(0x23, 0xA1);                                    // the carrier's tremolo on
    pair.render(300);
    log.write(0x23, 0x21);
  }
  EXPECT_EQ(pair.firstDifference, -1) << "first difference at sample " << pair.firstDifference;
}

}  // namespace
