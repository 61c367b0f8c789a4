// The capture's command line read into its options: a key's time.
#include <gtest/gtest.h>

#include <string>

#include "capture_options.h"

namespace {

TEST(CaptureOptions, AKeyAtATimeIsTypedInTheRefreshThatTimeFallsIn) {
  // Refresh r lasts from r / 70.0863 s to (r + 1) / 70.0863 s.
  const std::pair<const char*, int64_t> cases[] = {
      {"10s", 700},        // 700 starts at 9.98769 s, 701 at 10.00196 s
      {"12.5s", 876},      // 876.08
      {"0s", 0},
      {"0.014s", 0},       // refresh 1 starts at 0.0142682 s
      {"0.0143s", 1},
      {"1.0s", 70},        // 70.086
      {"10000000s", 700863028},
      {"700", 700},        // a refresh number as it stands
  };
  for (const auto& [when, refresh] : cases) {
    const CaptureOptions options = parseCaptureOptions({"--key", std::string(when) + ":3"}, {});
    ASSERT_EQ(options.keys.size(), 1u);
    EXPECT_EQ(options.keys[0].refresh, refresh) << when;
  }
}

}  // namespace
