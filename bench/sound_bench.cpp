// The chip rendering a second of a playing song, and one tick of the player.
#include <benchmark/benchmark.h>

#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/state.h"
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
