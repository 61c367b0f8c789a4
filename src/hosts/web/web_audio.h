#pragma once
// The page's audio graph, as web/index.html gives it to the module
// (Module.oldintroAudio): the context's clock and the worklet's blocks.
#include "hosts/web/page_sound.h"

namespace hosts {

class WebAudioGraph final : public AudioGraph {
 public:
  int64_t frame() override;
  bool running() override;
  void send(int64_t frame, int64_t sample, const int16_t* data, size_t count) override;
  void reset() override;
};

}  // namespace hosts
