/*
 * Boots the emulated PC for a benchmark and runs the intro on it up to the point asked for.
 */
#include "support/bench_machine.h"

#include "control/program.h"
#include "pc/pc.h"

namespace bench {
namespace {

pc::InterruptHandler powerOnTickHandler = nullptr;

void powerOn(BenchHost& host, const IntroSetup& setup) {
  pc::MachineConfig config;
  config.arguments = setup.arguments;
  config.seed = setup.seed;
  config.ticksOnMainClock = setup.ticksOnMainClock;
  pc::powerOn(host, config);
  // Read before startup runs, so that timerTickHooked can later compare against it.
  powerOnTickHandler = pc::getVector(pc::timerTickVector);
}

}  // namespace

bool startIntro(BenchHost& host, const IntroSetup& setup) {
  powerOn(host, setup);
  // Stays false if the intro exits inside run, as the assignment is then never reached.
  bool reachedLoop = false;
  pc::run([&] {
    intro::startup();
    intro::playOpening();
    reachedLoop = true;
  });
  return reachedLoop;
}

void startupOnly(BenchHost& host, const IntroSetup& setup) {
  powerOn(host, setup);
  pc::run(intro::startup);
}

bool timerTickHooked() { return pc::getVector(pc::timerTickVector) != powerOnTickHandler; }

}  // namespace bench
