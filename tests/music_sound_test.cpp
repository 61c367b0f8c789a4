// The music as heard: the capture's sound beside its frames, key 9, and the
// player against a tick source on another thread, as in the live program.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/hsc_player.h"
#include "pc/machine.h"
#include "pc/machine_state.h"
#include "pc/pc.h"
#include "support/test_machine.h"

namespace fs = std::filesystem;

namespace {

struct CaptureRun : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("oldintro-music-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void capture(const std::string& arguments) {
    const std::string command = std::string(OLDINTRO_CAPTURE) + " --seed 1 " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::vector<int16_t> readWav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return {};
    EXPECT_EQ(info.samplerate, pc::chipRate);
    EXPECT_EQ(info.channels, 1);
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
  }
};

size_t sampleAt(double seconds) { return static_cast<size_t>(seconds * static_cast<double>(pc::chipRate)); }

int peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, s.size());
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

constexpr double tickSeconds = 65536.0 / 1193182.0;
constexpr int silenceLevel = 64;  // what a released chip leaves is a few steps of the last bit

TEST_F(CaptureRun, SongOneSoundsAtTheEndOfStartupAndKeyNineSilencesItWithinATick) {
  constexpr int keyRefresh = 400;
  const fs::path wav = dir / "music.wav";
  capture("--refreshes 500 --key " + std::to_string(keyRefresh) + ":9 --wav " + wav.string());
  const std::vector<int16_t> s = readWav(wav);
  ASSERT_GE(s.size(), sampleAt(499 / pc::refreshHz));  // the run ends at the scan-out of refresh 499

  EXPECT_GT(peak(s, 0, sampleAt(2)), 1000);
  EXPECT_GT(rms(s, 0, sampleAt(2)), 100);
  const double keySeconds = keyRefresh / pc::refreshHz;
  EXPECT_GT(rms(s, sampleAt(keySeconds - 0.5), sampleAt(keySeconds)), 100) << "still playing up to the key";
  // The key is read in the frame of its refresh; a tick later all is quiet.
  EXPECT_LT(peak(s, sampleAt((keyRefresh + 1) / pc::refreshHz + tickSeconds), s.size()), silenceLevel);
}

TEST_F(CaptureRun, TheSoundRingsOutPastTheLastRefreshAndEndsInSilence) {
  struct Case {
    const char* arguments;
    int refreshes;
    bool playing;  // the song still sounds when the run ends
  };
  const Case cases[] = {
      {"--refreshes 300", 300, true},
      {"--refreshes 400 --key 100:9", 400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fs::path wav = dir / "end.wav";
    capture(std::string(c.arguments) + " --wav " + wav.string());
    const std::vector<int16_t> s = readWav(wav);
    const size_t frameEnd = sampleAt(c.refreshes / pc::refreshHz);
    // The sound covers the last refresh and a bounded tail after it.
    ASSERT_GE(s.size(), frameEnd);
    EXPECT_LE(s.size(), frameEnd + sampleAt(0.25));
    const size_t tenMs = sampleAt(0.010);
    EXPECT_LT(peak(s, s.size() - tenMs, s.size()), 2) << "the last 10 ms are not silent";
    if (c.playing) {
      // The notes held at the end die away: still sounding across the end of
      // the last refresh, and with no step larger than the music's own.
      EXPECT_GT(peak(s, frameEnd - sampleAt(0.001), frameEnd), 100);
      auto largestStep = [&](size_t from, size_t to) {
        int step = 0;
        for (size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(s[i] - s[i - 1]));
        return step;
      };
      EXPECT_LE(largestStep(frameEnd, s.size()), largestStep(frameEnd - sampleAt(0.1), frameEnd));
    }
  }
}

TEST_F(CaptureRun, TheFirstNoteFallsInTheRefreshBeforeTheFirstPictureRowsAreShown) {
  const fs::path wav = dir / "start.wav", dump = dir / "start.raw";
  capture("--refreshes 12 --wav " + wav.string() + " --dump " + dump.string());
  const std::vector<int16_t> s = readWav(wav);
  std::ifstream in(dump, std::ios::binary);
  const std::string frames((std::istreambuf_iterator<char>(in)), {});
  const size_t frameBytes = pc::screenBytes + pc::dacBytes;
  ASSERT_EQ(frames.size(), 12 * frameBytes);

  int firstPicture = -1;
  for (int f = 0; f < 12 && firstPicture < 0; ++f) {
    const char* pixels = frames.data() + static_cast<size_t>(f) * frameBytes;
    if (std::any_of(pixels, pixels + pc::screenBytes, [](char p) { return p != 0; })) firstPicture = f;
  }
  ASSERT_GT(firstPicture, 0) << "the screen starts black";
  const auto loud = std::find_if(s.begin(), s.end(), [](int16_t v) { return std::abs(v) >= silenceLevel; });
  ASSERT_NE(loud, s.end());
  const double onset = static_cast<double>(loud - s.begin()) / static_cast<double>(pc::chipRate);
  EXPECT_LT(onset, firstPicture / pc::refreshHz);
  EXPECT_GE(onset, (firstPicture - 1) / pc::refreshHz);
}

// --- The chip ------------------------------------------------------------------

// A note on channel 0's carrier alone after a fresh chip, the registers
// written through the ports in the order given; a tenth of a second of it.
std::vector<int16_t> renderNote(const std::vector<std::pair<uint8_t, uint8_t>>& setup) {
  pc::chip().reset();
  for (const auto& [reg, value] : setup) {
    pc::outPort(0x388, reg);
    pc::outPort(0x389, value);
  }
  const std::pair<uint8_t, uint8_t> note[] = {{0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x00},
                                              {0x40, 0x3F}, {0xA0, 0x41}, {0xB0, 0x32}};
  for (const auto& [reg, value] : note) {
    pc::outPort(0x388, reg);
    pc::outPort(0x389, value);
  }
  std::vector<int16_t> out(static_cast<size_t>(pc::chipRate / 10));
  pc::chip().generate(out.data(), out.size());
  return out;
}

// Through the ports; the enable's every case is in pc_waveform_select_test.cpp.
// Each pair compared makes as many writes into the chip's queue.
TEST(Opl2Chip, PlaysSinesUntilWaveformSelectIsEnabledAndThenTheWaveformsWritten) {
  testing_support::TestHost host;
  testing_support::powerOnForTest(host);
  const auto sine = renderNote({{0x01, 0x00}, {0xE3, 0x00}});
  const auto halfSineUnselected = renderNote({{0x01, 0x00}, {0xE3, 0x01}});
  const auto sineEnabled = renderNote({{0x01, 0x20}, {0xE3, 0x00}});
  const auto halfSineChosenBefore = renderNote({{0xE3, 0x01}, {0x01, 0x20}});
  const auto halfSineChosenAfter = renderNote({{0x01, 0x20}, {0xE3, 0x01}});
  EXPECT_GT(peak(sine, 0, sine.size()), 1000);
  EXPECT_EQ(halfSineUnselected, sine);
  // A write before the enable is ignored, not kept for it.
  EXPECT_EQ(halfSineChosenBefore, sineEnabled);
  EXPECT_NE(halfSineChosenAfter, sineEnabled);
  // A half sine never goes below zero by more than the chip's offset.
  EXPECT_GT(*std::min_element(halfSineChosenAfter.begin(), halfSineChosenAfter.end()), -64);
}

// The card's output rounds as std::lround does: half away from zero, at the
// ties and just beside them, and over the range its samples take.
TEST(CardOutput, RoundsAsLroundDoes) {
  const double cases[] = {0.0,  0.5,  -0.5, 1.5,  -1.5, 2.5,  -2.5, 0.49999999999999994, -0.49999999999999994,
                          32767.5, -32768.5, 1e6 + 0.5, 0.999999, -0.999999};
  for (const double x : cases) EXPECT_EQ(pc::detail::roundHalfAway(x), std::lround(x)) << x;
  for (double x = -70000.0; x < 70000.0; x += 0.1234567) {
    ASSERT_EQ(pc::detail::roundHalfAway(x), std::lround(x)) << x;
  }
}

// --- Against a tick source on another thread ---------------------------------

std::vector<uint8_t> toneModule(uint8_t note) {
  std::vector<uint8_t> m(1587 + 2 * 1152, 0);
  const uint8_t organ[12] = {0x21, 0x21, 0x00, 0x10, 0xF2, 0xF2, 0x14, 0x14, 0x01, 0, 0, 0};
  for (int i = 0; i < 9; ++i) std::copy(organ, organ + 12, m.begin() + i * 12);
  for (int i = 0; i < 51; ++i) m[0x600 + static_cast<size_t>(i)] = 0xFF;
  m[0x600] = 0;
  m[0x601] = 1;
  for (int p = 0; p < 2; ++p) {
    for (int row = 0; row < 64; row += 8) m[0x633 + static_cast<size_t>(p * 1152 + row * 18)] = note;
  }
  return m;
}

std::atomic<int> chainedTicks{0};
void countingHandler() { ++chainedTicks; }

TEST(MusicAgainstTheAudioThread, StartsAndStopsRaceNoTickAndTheTimerEndsWhereItBegan) {
  testing_support::TestHost host;
  pc::MachineConfig config;
  config.ticksOnMainClock = false;
  pc::powerOn(host, config);
  pc::setVector(pc::timerTickVector, countingHandler);
  const std::vector<uint8_t> songs[2] = {toneModule(37), toneModule(44)};

  std::atomic<bool> done{false};
  std::atomic<int> loudest{0};
  std::thread audio([&] {
    int16_t buffer[512];
    while (!done.load()) {
      pc::runAudio(buffer, 512);
      for (int16_t v : buffer) loudest.store(std::max(loudest.load(), std::abs(static_cast<int>(v))));
      std::this_thread::sleep_for(std::chrono::microseconds(50));  // a device asks now and then
    }
  });
  for (int i = 0; i < 400; ++i) {
    pc::PlayerCall call;
    call.function = i % 3 == 2 ? pc::PlayerCall::stop : pc::PlayerCall::start;
    call.chainTimer = 1;
    call.module = songs[i % 2].data();
    call.moduleSize = songs[i % 2].size();
    pc::hscPlayer(call);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let a few ticks play
  }
  pc::PlayerCall stop;
  stop.function = pc::PlayerCall::stop;
  pc::hscPlayer(stop);
  const int ticksWhilePlaying = chainedTicks.load();
  done.store(true);
  audio.join();

  EXPECT_GT(ticksWhilePlaying, 0);
  EXPECT_GT(loudest.load(), 1000);
  EXPECT_FALSE(pc::hscPlayerStatus().playing);
  EXPECT_EQ(pc::getVector(pc::timerTickVector), countingHandler);
  // The tick source goes on into the old handler alone.
  const int before = chainedTicks.load();
  std::vector<int16_t> second(static_cast<size_t>(pc::chipRate));
  pc::runAudio(second.data(), second.size());
  EXPECT_GE(chainedTicks.load() - before, 18);
  EXPECT_LT(peak(second, sampleAt(tickSeconds), second.size()), silenceLevel);
}

}  // namespace
