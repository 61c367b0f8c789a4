// The chip in wasm, as the page runs it: song 1's first minute of register
// writes replayed into the project's OPL2 core and into Nuked, three times
// each, in the pieces of 512 samples the page's audio feed asks for
// (scripts/bench-web runs it with node).
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "assets/assets.h"
#include "music/songs.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

struct ChipWrite {
  int64_t sample;
  uint8_t reg, value;
};
// Filled while the song plays in main, then read-only, so each replay feeds both cores the same
// register writes.
std::vector<ChipWrite> writes;
// Samples generated so far. It stamps each write while recording, and afterwards gives the length
// every replay must reach.
int64_t samples = 0;

class RecordingChip final : public pc::Opl2 {
 public:
  void reset() override {}
  void write(uint8_t reg, uint8_t value) override { writes.push_back({samples, reg, value}); }
  void generate(int16_t* out, size_t count) override {
    // Nothing is synthesised here, but the buffer still has to hold defined samples, and count is
    // what moves the recording's time on.
    std::fill(out, out + count, int16_t{0});
    samples += static_cast<int64_t>(count);
  }
};

struct QuietHost : pc::Host {};
struct NoSink : pc::SoundSink {
  void samples(const int16_t*, size_t) override {}
};

double replay(pc::ChipCore which) {
  const auto core = pc::makeChip(which);
  std::vector<int16_t> buffer(512);
  const auto render = [&](int64_t from, int64_t to) {
    while (from < to) {
      const auto n = static_cast<size_t>(std::min<int64_t>(to - from, 512));
      core->generate(buffer.data(), n);
      from += static_cast<int64_t>(n);
    }
  };
  const double start = emscripten_get_now();
  core->reset();
  int64_t at = 0;
  for (const ChipWrite& w : writes) {
    // Sound up to a write must be generated before the register changes. With writes at samples 0,
    // 0 and 700, the first two render nothing between them and the third comes after pieces of 512
    // and 188.
    render(at, w.sample);
    at = w.sample;
    core->write(w.reg, w.value);
  }
  // The notes still sounding after the last write count towards the time too.
  render(at, samples);
  return emscripten_get_now() - start;
}

}  // namespace

int main() {
  pc::installChip(std::make_unique<RecordingChip>());
  QuietHost host;
  pc::MachineConfig config;
  config.seed = 1;
  pc::powerOn(host, config);
  NoSink sink;
  pc::setSoundSink(&sink);
  intro::loadPlayer();
  intro::setSong(intro::songModule1, intro::songModule1Size);
  intro::startSong(0, 1);
  const pc::Nanos until = pc::now() + 60'000'000'000LL;
  while (pc::now() < until) pc::cpuTime(10'000);
  // Flushed before samples is read below, while the sink is still attached.
  pc::flushSound();
  pc::setSoundSink(nullptr);
  const double seconds = static_cast<double>(samples) / pc::chipRate;
  std::vector<double> own, nuked;
  for (int round = 0; round < 3; ++round) {
    own.push_back(replay(pc::ChipCore::own));
    nuked.push_back(replay(pc::ChipCore::nuked));
  }
  std::sort(own.begin(), own.end());
  std::sort(nuked.begin(), nuked.end());
  // Index 1 of three sorted times is the median. The times are in milliseconds, so 600 for 60
  // seconds of sound prints as 10.000.
  std::printf("%.3f %.3f %.3f\n", seconds, nuked[1] / seconds, own[1] / seconds);
  return 0;
}
