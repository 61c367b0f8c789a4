// The fractal plasma with its count-down uploads and its copy into the panel.
#include <benchmark/benchmark.h>

#include "effects/plasma.h"
#include "support/bench_machine.h"

namespace {

void BM_Plasma(benchmark::State& state) {
  bench::BenchHost host;
  bench::startupOnly(host);
  for (auto _ : state) intro::generatePlasma();
  state.counters["steps"] = static_cast<double>(intro::plasmaStepCount);
}
BENCHMARK(BM_Plasma)->Unit(benchmark::kMillisecond);

}  // namespace
