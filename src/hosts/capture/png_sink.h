#pragma once
// --png: one PNG a refresh, DIR/000000.png on, the screen as the monitor
// showed it at the layout's size, each frame a new file (see
// FramesDirectory: two runs' frames never mix).
#include <string>

#include "hosts/capture/capture_output.h"
#include "hosts/capture/frames_directory.h"

namespace hosts {

class PngSink final : public FrameSink, public CaptureOutput {
 public:
  PngSink(const std::string& directory, const MonitorLayout& layout);
  void frame(const pc::Snapshot& snapshot) override;
  void attach(OfflineHost& host) override { host.addFrameSink(this); }

 private:
  FramesDirectory directory_;
  FrameRenderer renderer_;
};

extern const OutputKind pngOutput;

}  // namespace hosts
