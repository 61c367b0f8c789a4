#pragma once
// The screen as the monitor showed it at a render's size: what the PNGs, the
// video and the window's screenshots show.
#include <cstdint>
#include <vector>

#include "hosts/screen/monitor.h"
#include "pc/machine.h"

namespace hosts {

// The default render: every picture pixel 5 x 6 output pixels (1640 x 1242
// with the border), so that no row or column is wider than another and
// single pixels keep their colour through a video's 4:2:0 chroma. `scale`
// K > 0 instead: 320K x 240K, scaled sharp bilinear.
MonitorLayout renderLayout(int scale);

// A scan-out drawn at a layout: 0xFFRRGGBB pixels, layout.width a row.
class FrameRenderer {
 public:
  explicit FrameRenderer(const MonitorLayout& layout);
  const MonitorLayout& layout() const { return scaler_.layout(); }
  const std::vector<uint32_t>& render(const pc::Snapshot& snapshot);
  const std::vector<uint32_t>& pixels() const { return out_; }  // the last drawn
  // What the monitor shows once the intro has left mode 0x13: nothing.
  const std::vector<uint32_t>& black();

 private:
  MonitorScaler scaler_;
  std::vector<uint32_t> picture_;
  std::vector<uint32_t> out_;
};

}  // namespace hosts
