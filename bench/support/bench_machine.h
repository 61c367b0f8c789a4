#pragma once
// A PC on the virtual clock, with the intro started and its opening played,
// for benchmarks of what follows.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace bench {

// Keeps the newest scan-out and does nothing else: the waits of the virtual
// clock cost nothing, its machinery is all that is left.
class BenchHost final : public pc::Host {
 public:
  void scanOut(const pc::Snapshot& snapshot) override {
    last = snapshot;
    ++scanOuts;
  }
  pc::Snapshot last{};
  int64_t scanOuts = 0;
};

struct IntroSetup {
  // true: timer ticks run on the main flow's clock, as in the capture tool;
  // false: as in the window program with sound, where the audio thread runs them.
  bool ticksOnMainClock = false;
  // Endless mode by default, so that any number of frames stays in the loop.
  std::vector<std::string> arguments = {"l"};
  uint64_t seed = 1;
};

// Powers on, runs startup and the opening; the frame loop is next. The song
// that startup starts is playing. Returns false if the intro ended instead.
bool startIntro(BenchHost& host, const IntroSetup& setup = {});

// Powers on and runs startup alone (the plasma and the frame loop not yet).
void startupOnly(BenchHost& host, const IntroSetup& setup = {});

// True when something other than the power-on handler holds vector 1Ch.
bool timerTickHooked();

}  // namespace bench
