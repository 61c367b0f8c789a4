#pragma once
// The page's screenshot: a refresh as the capture's PNG of it, handed to the page.
#include <cstdint>

namespace hosts {

// Renders the frame at the capture's size, encodes it as the capture does and
// gives the bytes to the page's Module.oldintroScreenshotTaken(bytes, refresh).
// `blank`: the intro has left mode 0x13, and the monitor shows black.
void saveScreenshot(const uint8_t* pixels, const uint8_t* dac, bool blank, int64_t refresh);

}  // namespace hosts
