/*
 * Logs each scan-out's refresh number, keeps whole frames on request, and powers the machine on
 * for a test.
 */
#include "support/test_machine.h"

namespace testing_support {

void TestHost::scanOut(const pc::Snapshot& s) {
  scanOutRefreshes.push_back(s.refresh);
  if (recordFrames) {
    // Both arrays are copied, so a kept frame does not change with the memory behind the snapshot.
    frames.push_back({s.refresh, s.time, std::vector<uint8_t>(s.pixels, s.pixels + pc::screenBytes),
                      std::vector<uint8_t>(s.dac, s.dac + pc::dacBytes)});
  }
}

void powerOnForTest(TestHost& host, std::vector<std::string> arguments, uint64_t seed) {
  pc::MachineConfig config;
  config.arguments = std::move(arguments);
  config.seed = seed;
  pc::powerOn(host, config);
}

}  // namespace testing_support
