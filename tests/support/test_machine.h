#pragma once
// A powered-on PC for tests, on the virtual clock, recording what it puts out.
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace testing_support {

struct RecordedFrame {
  int64_t refresh;
  pc::Nanos time;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> dac;
};

class TestHost : public pc::Host {
 public:
  bool recordFrames = false;
  std::vector<RecordedFrame> frames;
  std::vector<int64_t> scanOutRefreshes;
  std::vector<uint8_t> modes;
  void scanOut(const pc::Snapshot& s) override;
  void videoModeChanged(uint8_t mode) override { modes.push_back(mode); }
};

// Powers the machine on with `host` and the given intro arguments and seed.
void powerOnForTest(TestHost& host, std::vector<std::string> arguments = {}, uint64_t seed = 1);

}  // namespace testing_support
