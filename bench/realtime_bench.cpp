// The intro's frame through the real-time core the window and the page
// share, beside the same frame on a host that does nothing: what the core's
// checks at every clock advance cost. The clock never makes it wait.
#include <benchmark/benchmark.h>

#include "control/program.h"
#include "hosts/realtime/realtime_run.h"
#include "support/bench_machine.h"

namespace {

// Always far ahead of the run: the pacer reads it at line 0 and goes on.
class RunawayClock final : public hosts::RealClock {
 public:
  pc::Nanos now() override { return real_ += 1'000'000'000; }
  void sleepFor(pc::Nanos) override {}

 private:
  pc::Nanos real_ = 0;
};

class NoFrames final : public hosts::RealtimeFrames {
 public:
  void frame(const pc::Snapshot&) override {}
};

void BM_FrameThroughTheRealtimeCore(benchmark::State& state) {
  RunawayClock clock;
  NoFrames frames;
  hosts::RealtimeRun run(clock, frames, 1, {"l"});
  pc::MachineConfig config = run.machineConfig();
  config.ticksOnMainClock = true;
  pc::powerOn(run, config);
  bool reachedLoop = false;
  pc::run([&] {
    intro::startup();
    intro::playOpening();
    reachedLoop = true;
  });
  if (!reachedLoop) {
    state.SkipWithError("the intro ended before its frame loop");
    return;
  }
  for (auto _ : state) intro::runFrame();
}
BENCHMARK(BM_FrameThroughTheRealtimeCore)->Unit(benchmark::kMicrosecond);

}  // namespace
