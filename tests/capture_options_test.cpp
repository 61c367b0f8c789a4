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
      {"359.2s", 25175},   // exactly where 25175 starts: 25175 x 359200 / 25175000 s
      // A refresh's start written to the twelfth digit is that refresh's.
      {"0.014268123138s", 1},
      {"176.139980139026s", 12345},
  };
  for (const auto& [when, refresh] : cases) {
    const CaptureOptions options = parseCaptureOptions({"--key", std::string(when) + ":3"}, {});
    ASSERT_EQ(options.keys.size(), 1u);
    EXPECT_EQ(options.keys[0].refresh, refresh) << when;
  }
}

// A key's name in any case is the same key.
TEST(CaptureOptions, AKeyIsNamedInAnyCase) {
  const CaptureOptions lower = parseCaptureOptions({"--key", "1s:esc"}, {});
  for (const char* named : {"1s:ESC", "1s:Esc"}) {
    const CaptureOptions options = parseCaptureOptions({"--key", named}, {});
    ASSERT_EQ(options.keys.size(), 1u) << named;
    EXPECT_EQ(options.keys[0].character, lower.keys[0].character) << named;
    EXPECT_EQ(options.keys[0].scan, lower.keys[0].scan) << named;
    EXPECT_EQ(options.keys[0].refresh, 70) << named;
  }
}

}  // namespace
