// The benchmark's reference frames: refreshes of a raw dump drawn as the
// capture draws its PNGs and video frames at a --scale (0: whole factors),
// as R, G, B bytes one frame after another on standard output.
//
//   oldintro_render_refreshes DUMP SCALE REFRESH...
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hosts/screen/render.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: oldintro_render_refreshes DUMP SCALE REFRESH...\n", stderr);
    return 2;
  }
  std::FILE* dump = std::fopen(argv[1], "rb");
  if (!dump) {
    std::perror(argv[1]);
    return 1;
  }
  hosts::FrameRenderer renderer(hosts::renderLayout(std::atoi(argv[2])));
  std::vector<uint8_t> state(64000 + 768);
  for (int i = 3; i < argc; ++i) {
    const long refresh = std::atol(argv[i]);
    if (std::fseek(dump, refresh * static_cast<long>(state.size()), SEEK_SET) != 0 ||
        std::fread(state.data(), 1, state.size(), dump) != state.size()) {
      std::fprintf(stderr, "%s holds no refresh %ld\n", argv[1], refresh);
      return 1;
    }
    const std::vector<uint32_t>& argb = renderer.render({refresh, 0, state.data(), state.data() + 64000});
    std::vector<uint8_t> rgb;
    rgb.reserve(argb.size() * 3);
    for (uint32_t p : argb) {
      rgb.push_back(static_cast<uint8_t>(p >> 16));
      rgb.push_back(static_cast<uint8_t>(p >> 8));
      rgb.push_back(static_cast<uint8_t>(p));
    }
    std::fwrite(rgb.data(), 1, rgb.size(), stdout);
  }
  std::fclose(dump);
  return 0;
}
