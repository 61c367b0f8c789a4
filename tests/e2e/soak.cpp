// A long endless run (argument l) on the offline host, as oldintro-capture
// makes it, with every refresh and every sample looked at and nothing kept:
// a million refreshes are about four hours of intro, and a WAV of them would
// be 1.4 GB. What a long run must keep:
//   - memory: the resident size does not grow between the checkpoints;
//   - time: refresh n is scanned out at exactly the n-th refresh start, and
//     the frame loop makes one frame per refresh (the plasma's colours move
//     one entry down the range from each refresh to the next);
//   - the pages: the text grid repeats every 7,270 frames, to the pixel;
//   - the music: no minute without sound, no long silence, and the last
//     seconds still sound.
// Usage: oldintro_soak [REFRESHES]; exits 1 when one of them fails.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/program.h"
#include "hosts/capture/offline_host.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace {

// Resident and peak resident size of this process, in kB.
struct Memory {
  long rss = 0, peak = 0;
};

Memory memoryNow() {
  std::ifstream status("/proc/self/status");
  Memory m;
  std::string key;
  long value;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) m.rss = value;
    if (key == "VmHWM:" && status >> value) m.peak = value;
  }
  return m;
}

constexpr int64_t pagesPeriod = 7270;  // frames of the five pages, typing and wiping
constexpr int gridX = 4, gridY = 96, gridWidth = 144, gridHeight = 100;

class Watch final : public hosts::FrameSink, public pc::SoundSink {
 public:
  explicit Watch(int64_t refreshes) : refreshes_(refreshes), gridHashes_(pagesPeriod, 0) {
    for (int64_t at = 100'000; at < refreshes; at += 100'000) checkpoints_.push_back(at);
    checkpoints_.push_back(refreshes - 1);
  }

  void frame(const pc::Snapshot& s) override {
    // Time: refresh n at the n-th refresh start after the first one seen.
    if (s.refresh == 0) firstRefresh_ = pc::refreshAt(s.time);
    if (s.refresh != seen_ || s.time != pc::refreshStart(firstRefresh_ + s.refresh)) {
      if (timingFaults_++ == 0) {
        std::printf("refresh %" PRId64 " (expected %" PRId64 ") at %" PRId64 " ns\n", s.refresh, seen_, s.time);
      }
    }
    seen_ = s.refresh + 1;

    // One frame per refresh: entries 191..253 now hold what 192..254 held.
    const uint8_t* now = s.dac + 3 * 191;
    // Until the frame loop's colour flow begins, the plasma entries are all
    // one colour; the first blended colour marks the loop (within a frame or two).
    if (loopStart_ < 0 && std::memcmp(s.dac + 3 * 254, s.dac + 3 * 253, 3) != 0) loopStart_ = s.refresh;
    if (loopStart_ >= 0 && s.refresh > loopStart_) {
      if (std::memcmp(now, dac_ + 3 * 192, 3 * 63) != 0 && rotationFaults_++ == 0) {
        std::printf("refresh %" PRId64 ": the plasma colours did not move by one entry\n", s.refresh);
      }
      if (std::memcmp(s.dac, dac_, 3 * 72) != 0 && fadeFaults_++ == 0) {
        std::printf("refresh %" PRId64 ": the picture's colours changed (a fade?)\n", s.refresh);
      }
    }
    std::memcpy(dac_, s.dac, sizeof dac_);

    // The text grid's ink, whatever the band adds: bytes & 0x1F are 0x1F for
    // ink (31, 63) and 0x01 for background (1, 33).
    uint64_t hash = 1469598103934665603ull;
    for (int y = gridY; y < gridY + gridHeight; ++y) {
      const uint8_t* row = s.pixels + y * 320 + gridX;
      for (int x = 0; x < gridWidth; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, 8);
        hash = (hash ^ (word & 0x1F1F1F1F1F1F1F1Full)) * 1099511628211ull;
      }
    }
    if (loopStart_ >= 0) {
      const int64_t frame = s.refresh - loopStart_;
      uint64_t& slot = gridHashes_[static_cast<size_t>(frame % pagesPeriod)];
      if (frame >= pagesPeriod) {
        ++gridComparisons_;
        if (slot != hash && gridFaults_++ == 0) {
          std::printf("refresh %" PRId64 ": the text grid differs from %" PRId64 " frames before\n", s.refresh,
                      pagesPeriod);
        }
      }
      slot = hash;
    }

    if (std::find(checkpoints_.begin(), checkpoints_.end(), s.refresh) != checkpoints_.end()) {
      const Memory m = memoryNow();
      memory_.push_back(m);
      std::printf("refresh %" PRId64 ": resident %ld kB, peak %ld kB\n", s.refresh, m.rss, m.peak);
      std::fflush(stdout);
    }
  }

  void samples(const int16_t* data, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      const double v = data[i];
      minuteEnergy_ += v * v;
      blockEnergy_ += v * v;
      if (++minuteSamples_ == minute) {
        minuteRms_.push_back(std::sqrt(minuteEnergy_ / minute));
        minuteEnergy_ = 0;
        minuteSamples_ = 0;
      }
      if (++blockSamples_ == block) {
        const double rms = std::sqrt(blockEnergy_ / block);
        quietBlocks_ = rms < 50 ? quietBlocks_ + 1 : 0;
        longestQuiet_ = std::max(longestQuiet_, quietBlocks_);
        recentRms_[recentNext_++ % recentRms_.size()] = rms;
        blockEnergy_ = 0;
        blockSamples_ = 0;
      }
    }
  }

  bool report() const {
    bool ok = true;
    const auto fail = [&ok](const char* what) {
      std::printf("FAILED: %s\n", what);
      ok = false;
    };
    std::printf("%" PRId64 " refreshes seen, frame loop from refresh %" PRId64 "\n", seen_, loopStart_);
    if (seen_ != refreshes_) fail("the run did not last its refreshes");
    if (timingFaults_) fail("refreshes off their time");
    if (loopStart_ < 0 || rotationFaults_) fail("not one frame per refresh");
    if (fadeFaults_) fail("the picture's colours changed in endless mode");
    std::printf("text grid compared with its state five pages before in %" PRId64 " refreshes\n", gridComparisons_);
    if (gridComparisons_ < refreshes_ / 2 || gridFaults_) fail("the pages do not repeat exactly");

    if (memory_.size() >= 2) {
      const long growth = memory_.back().rss - memory_.front().rss;
      std::printf("resident size from refresh 100,000 to the end: %+ld kB\n", growth);
      if (growth > 1024) fail("memory grows");
    }

    const double quietest = minuteRms_.empty() ? 0 : *std::min_element(minuteRms_.begin(), minuteRms_.end());
    double tail = 0;
    for (double r : recentRms_) tail += r / recentRms_.size();
    std::printf("%zu minutes of sound, quietest minute rms %.0f; longest silence %.1f s; last %.0f s rms %.0f\n",
                minuteRms_.size(), quietest, longestQuiet_ * double(block) / pc::chipRate,
                recentRms_.size() * double(block) / pc::chipRate, tail);
    if (minuteRms_.size() < static_cast<size_t>(refreshes_ / pc::refreshHz / 60) || quietest < 200) {
      fail("a minute without music");
    }
    if (longestQuiet_ * block > 3 * pc::chipRate) fail("the music stopped for more than 3 s");
    if (tail < 200) fail("silent at the end");
    return ok;
  }

 private:
  static constexpr int64_t minute = 60 * pc::chipRate;
  static constexpr int64_t block = pc::chipRate / 10;

  int64_t refreshes_;
  int64_t seen_ = 0;
  int64_t firstRefresh_ = 0;
  int64_t loopStart_ = -1;
  int64_t timingFaults_ = 0, rotationFaults_ = 0, fadeFaults_ = 0, gridFaults_ = 0, gridComparisons_ = 0;
  uint8_t dac_[pc::dacBytes] = {};
  std::vector<uint64_t> gridHashes_;
  std::vector<int64_t> checkpoints_;
  std::vector<Memory> memory_;
  double minuteEnergy_ = 0, blockEnergy_ = 0;
  int64_t minuteSamples_ = 0, blockSamples_ = 0, quietBlocks_ = 0, longestQuiet_ = 0;
  std::vector<double> minuteRms_;
  std::vector<double> recentRms_ = std::vector<double>(100);  // the last 10 s
  size_t recentNext_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t refreshes = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1'000'000;
  if (refreshes < 200'000) {
    std::fprintf(stderr, "oldintro_soak: give at least 200000 refreshes\n");
    return 2;
  }
  Watch watch(refreshes);
  hosts::OfflineHost host;
  host.addFrameSink(&watch);
  host.addSoundSink(&watch);
  host.setRefreshLimit(refreshes);

  pc::MachineConfig config;
  config.arguments = {"l"};
  config.seed = 4;
  config.ticksOnMainClock = true;
  pc::powerOn(host, config);
  pc::setSoundSink(&host);
  const int code = pc::run(intro::runIntro);
  pc::flushSound();
  std::printf("exit code %d\n", code);
  return watch.report() && code == 0 ? 0 : 1;
}
