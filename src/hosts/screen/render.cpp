/*
 * Draws a scan-out in two steps, colour indices to ARGB in picture_ and then scaled with the
 * border into out_, which both drawing methods hand back by reference, so the next drawing
 * overwrites the last.
 */
#include "hosts/screen/render.h"

#include <algorithm>

#include "hosts/screen/frame_pixels.h"

namespace hosts {

MonitorLayout renderLayout(int scale) {
  // Scale 2 gives 640 x 480.
  if (scale > 0) return fitMonitor(frameWidth * scale, aspectHeight(frameWidth * scale));
  return wholeFactorMonitor(5, 6);
}

FrameRenderer::FrameRenderer(const MonitorLayout& layout)
    : scaler_(layout),
      picture_(static_cast<size_t>(frameWidth) * frameHeight),
      out_(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height)) {}

const std::vector<uint32_t>& FrameRenderer::render(const pc::Snapshot& snapshot) {
  snapshotToArgb(snapshot.pixels, snapshot.dac, picture_.data());
  scaler_.draw(picture_.data(), borderArgb(snapshot.dac), out_.data(), static_cast<size_t>(layout().width));
  return out_;
}

const std::vector<uint32_t>& FrameRenderer::black() {
  std::fill(out_.begin(), out_.end(), 0xFF000000u);
  return out_;
}

}  // namespace hosts
