// A seek: the machine from power-on, unpaced, to a refresh of the automatic
// run, the sound rendered on the way (and heard by nothing), as far as the
// first refresh shown.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "control/program.h"
#include "hosts/runs/run_player.h"
#include "pc/machine.h"

namespace {

struct Silence final : pc::SoundSink {
  void samples(const int16_t*, size_t) override {}
};

// Stops the run at the refresh it went to.
struct ArrivalHost final : pc::Host {
  hosts::RunPlayer* player = nullptr;
  int64_t arrivedAt = -1;
  void scanOut(const pc::Snapshot& s) override {
    if (player->atScanOut(s) == hosts::RunPlayer::Frame::hidden) return;
    arrivedAt = s.refresh;
    player->stop();
  }
};

void BM_Seek(benchmark::State& state) {
  const int64_t refresh = state.range(0);
  hosts::Run run;
  run.seed = 1;
  Silence silence;
  for (auto _ : state) {
    hosts::RunPlayer player(run);
    ArrivalHost host;
    host.player = &player;
    player.seek(refresh);
    player.play(host, pc::MachineConfig{}, intro::runIntro, &silence);
    if (host.arrivedAt != refresh) {
      state.SkipWithError("the seek did not land on its refresh");
      return;
    }
  }
}
// The start, a quarter, half, three quarters, and the last refresh of the
// automatic run (109.8 s).
BENCHMARK(BM_Seek)->ArgName("refresh")->Arg(0)->Arg(1923)->Arg(3846)->Arg(5769)->Arg(7692)
    ->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
