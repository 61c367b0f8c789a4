#include "hosts/web/web_audio.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>

#include "pc/machine.h"

namespace hosts {

namespace {
bool paused = false;
}  // namespace

void pauseAudio(bool on) { paused = on; }

void topUpAudio() {
  const int wanted = EM_ASM_INT({ return Module.oldintroAudio ? Module.oldintroAudio.wanted() : 0; });
  static int16_t samples[4096];
  for (int left = wanted; left > 0;) {
    const int n = std::min(left, 4096);
    if (paused) {
      std::fill(samples, samples + n, int16_t{0});
    } else {
      pc::runAudio(samples, static_cast<size_t>(n));
    }
    EM_ASM({ Module.oldintroAudio.send(HEAP16.subarray($0 >> 1, ($0 >> 1) + $1)); }, samples, n);
    left -= n;
  }
}

}  // namespace hosts
