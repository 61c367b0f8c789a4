// The chip rendering a second of a playing song, each song's opening on
// both cores (the project's and the reference), and one tick of the player.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "music/songs.h"

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/machine_state.h"
#include "support/bench_machine.h"

namespace {

constexpr int ticksPerSecond = 18;  // the PIT's 18.2 Hz, rounded down

// The song that startup started, played on for `seconds`.
bool songUnderWay(bench::BenchHost& host, int seconds) {
  if (!bench::startIntro(host) || !bench::timerTickHooked()) return false;
  for (int i = 0; i < seconds * ticksPerSecond; ++i) pc::detail::dispatchTimerTick();
  return true;
}

void BM_ChipSecond(benchmark::State& state) {
  bench::BenchHost host;
  if (!songUnderWay(host, 10)) {
    state.SkipWithError("no song plays: vector 1Ch is not hooked");
    return;
  }
  std::vector<int16_t> samples(pc::chipRate);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < ticksPerSecond; ++i) pc::detail::dispatchTimerTick();
    state.ResumeTiming();
    pc::chip().generate(samples.data(), samples.size());
    benchmark::DoNotOptimize(samples.data());
  }
  // How many times faster than the sound plays.
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChipSecond)->Unit(benchmark::kMillisecond);

// What the machine wrote into its chip while a song played, at which sample.
struct ChipWrite {
  int64_t sample;
  uint8_t reg, value;
};
struct ChipLog {
  std::vector<ChipWrite> writes;
  int64_t samples = 0;
};

class RecordingChip final : public pc::Opl2 {
 public:
  explicit RecordingChip(ChipLog& log) : log_(log) {}
  void reset() override {}
  void write(uint8_t reg, uint8_t value) override { log_.writes.push_back({log_.samples, reg, value}); }
  void generate(int16_t* out, size_t count) override {
    std::fill(out, out + count, int16_t{0});
    log_.samples += static_cast<int64_t>(count);
  }

 private:
  ChipLog& log_;
};

struct NoSink : pc::SoundSink {
  void samples(const int16_t*, size_t) override {}
};

// The first minute of song 1 or 2 as the intro's music host starts it.
const ChipLog& songLog(int song) {
  static ChipLog logs[2];
  ChipLog& log = logs[song - 1];
  if (log.samples > 0) return log;
  pc::installChip(std::make_unique<RecordingChip>(log));
  bench::BenchHost host;
  pc::MachineConfig config;
  config.seed = 1;
  pc::powerOn(host, config);
  NoSink sink;
  pc::setSoundSink(&sink);
  intro::loadPlayer();
  if (song == 1) {
    intro::setSong(intro::songModule1, intro::songModule1Size);
  } else {
    intro::setSong(intro::songModule2, intro::songModule2Size);
  }
  intro::startSong(0, 1);
  const pc::Nanos until = pc::now() + 60'000'000'000LL;
  while (pc::now() < until) pc::cpuTime(10'000);
  intro::stopSong();
  pc::flushSound();
  pc::setSoundSink(nullptr);
  pc::selectChip(pc::ChipCore::own);
  return log;
}

// A song's first minute replayed into a fresh core, in the machine's pieces
// (at most 4,096 samples, and wherever a write falls).
void BM_ChipSong(benchmark::State& state) {
  const ChipLog& log = songLog(static_cast<int>(state.range(0)));
  const auto core = pc::makeChip(state.range(1) ? pc::ChipCore::nuked : pc::ChipCore::own);
  std::vector<int16_t> buffer(4096);
  const auto render = [&](int64_t from, int64_t to) {
    while (from < to) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(to - from, 4096));
      core->generate(buffer.data(), n);
      from += static_cast<int64_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  };
  for (auto _ : state) {
    core->reset();
    int64_t at = 0;
    for (const ChipWrite& w : log.writes) {
      render(at, w.sample);
      at = w.sample;
      core->write(w.reg, w.value);
    }
    render(at, log.samples);
  }
  // Seconds of sound per second.
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(log.samples) / pc::chipRate,
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChipSong)->ArgNames({"song", "nuked"})->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

// What the machine does at every timer tick: the dispatch, the player's
// handler, its port writes into the chip, and the chain to the saved handler.
void BM_PlayerTick(benchmark::State& state) {
  bench::BenchHost host;
  if (!songUnderWay(host, 1)) {
    state.SkipWithError("no song plays: vector 1Ch is not hooked");
    return;
  }
  for (auto _ : state) pc::detail::dispatchTimerTick();
}
BENCHMARK(BM_PlayerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
