// The window's sound queue between the intro's flow and the device: when the
// device starts, what it plays, its clock, a run dry and the start after it,
// and the samples dropped when the device takes none; and the device itself,
// SDL's disk driver in place of a sound card.
#include <dlfcn.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "hosts/window/sound_queue.h"
#include "hosts/window/window_audio.h"
#include "hosts/window/window_host.h"
#include "pc/pc.h"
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

// What SDL's disk driver wrote into `file`, as samples; the file is removed.
std::vector<int16_t> playedSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  std::vector<int16_t> played(bytes.size() / 2);
  std::memcpy(played.data(), bytes.data(), played.size() * 2);
  return played;
}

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

// ALSA's own error lines are silenced on a machine that has only its run-time
// library, the versioned name (the bare .so comes with the development
// package); without ALSA there is nothing to silence, and nothing breaks.
std::vector<std::string> asked;

void* runTimeLibrariesOnly(const char* name, int flags) {
  asked.push_back(name);
  const std::string n = name;
  const size_t so = n.rfind(".so.");
  const bool versioned = so != std::string::npos && so + 4 < n.size();
  return versioned ? dlopen(name, flags) : nullptr;
}

void* noLibraries(const char* name, int) {
  asked.push_back(name);
  return nullptr;
}

TEST(WindowSoundAlsa, QuietenedWhereOnlyItsRunTimeLibraryIsInstalled) {
  if (dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD) == nullptr &&
      dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL) == nullptr) {
    GTEST_SKIP() << "ALSA's library is not installed here";
  }
  asked.clear();
  EXPECT_TRUE(hosts::quietenAlsa(&runTimeLibrariesOnly)) << "asked for " << testing::PrintToString(asked);
  asked.clear();
  EXPECT_FALSE(hosts::quietenAlsa(&noLibraries));
}

// A run's sound, and the end of the run: the device plays all of it, in
// order, before it closes; a run shorter than the lead too.
TEST(WindowSoundDevice, PlaysEverySampleOfTheRunInOrderBeforeItCloses) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("oldintro-window-sound-test-" + std::to_string(::getpid()));
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "1", 1);  // a buffer a millisecond
  for (const size_t length : {static_cast<size_t>(pc::chipRate), size_t{1000}}) {
    SCOPED_TRACE(testing::Message() << length << " samples");
    std::vector<int16_t> run(length);
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<int16_t>(1 + i % 30000);
    {
      hosts::WindowSound sound;
      ASSERT_TRUE(sound.open()) << SDL_GetError();
      sound.samples(run.data(), run.size());
      sound.start();
      sound.close(10000);
    }
    SDL_Quit();
    const std::vector<int16_t> played = playedSamples(file);
    // Silence while the device was paused, then the run, then silence.
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
    ASSERT_GE(played.end() - first, static_cast<long>(run.size())) << "the run's end was not played";
    EXPECT_TRUE(std::equal(run.begin(), run.end(), first)) << "the samples differ";
    EXPECT_TRUE(std::all_of(first + static_cast<long>(run.size()), played.end(), [](int16_t v) { return v == 0; }));
  }
}

// The window's own end: an intro that ends by itself is heard to its end, the
// lead still queued in the device included. Half a second of a steady tone,
// then the end; the file of SDL's disk driver holds what the device played.
pc::Nanos toneEnded = 0;

void halfASecondOfTone() {
  pc::biosVideo(0x13);
  const uint8_t tone[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                             {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xA0, 0x98}, {0xB0, 0x31}};
  for (const auto& [reg, value] : tone) {
    pc::outPort(0x388, reg);
    pc::outPort(0x389, value);
  }
  for (int refresh = 0; refresh < 35; ++refresh) {
    while (pc::inPort(0x3DA) & 8) {
    }
    while (!(pc::inPort(0x3DA) & 8)) {
    }
  }
  toneEnded = pc::now();
  pc::biosVideo(0x03);
}

TEST(WindowHostEnd, AnIntroThatEndsByItselfIsHeardToItsEnd) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("oldintro-window-end-test-" + std::to_string(::getpid()));
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  ::unsetenv("SDL_DISKAUDIODELAY");  // the driver takes each buffer in its own time, as a card does
  hosts::RealtimeOptions options;
  options.seed = 1;
  ASSERT_EQ(hosts::runRealtime(options, halfASecondOfTone, nullptr), 0);
  const std::vector<int16_t> played = playedSamples(file);
  const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
  const auto last = std::find_if(played.rbegin(), played.rend(), [](int16_t v) { return v != 0; }).base();
  ASSERT_LT(first, last) << "nothing was heard";
  // The tone from its first write to the end, less a few milliseconds for its attack.
  const auto toneSamples = static_cast<long>(static_cast<double>(toneEnded) * pc::chipRate / 1e9);
  EXPECT_GE(last - first, toneSamples - static_cast<long>(pc::chipRate / 200))
      << "the end of the tone was not played";
}

// Where SDL's event wait polls (the dummy driver, Wayland's, KMSDRM), the
// window takes its events at each present: one that comes alone, a close
// here, is taken too. The intro would run ten seconds more by itself.
std::atomic<bool> ranToItsEnd{false};

void asksToCloseThenRunsTenSeconds() {
  pc::biosVideo(0x13);
  for (int refresh = 0; refresh < 35 + 700; ++refresh) {
    while (pc::inPort(0x3DA) & 8) {
    }
    while (!(pc::inPort(0x3DA) & 8)) {
    }
    if (refresh == 35) {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    }
  }
  ranToItsEnd = true;
  pc::biosVideo(0x03);
}

TEST(WindowHostEnd, AClosingEventThatComesAloneEndsTheRunOnAPollingDriver) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  hosts::RealtimeOptions options;
  options.seed = 1;
  EXPECT_EQ(hosts::runRealtime(options, asksToCloseThenRunsTenSeconds, nullptr), 0);
  EXPECT_FALSE(ranToItsEnd.load()) << "the close was lost: the intro ran to its own end";
}

}  // namespace
