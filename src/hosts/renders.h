#pragma once
// What the PNGs and the video show, and how the video is made: the screen as
// the monitor showed it at the render's size, the frames a monitor of the
// video's rate would have shown, and ffmpeg's codecs for both kinds of video.
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/monitor.h"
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

struct VideoFormat {
  bool sixtyHz = false;   // frames as a 60 Hz monitor shows them; else the VGA's 70.086
  bool lossless = false;  // FFV1 and FLAC in Matroska; else H.264 and AAC
  MonitorLayout layout = renderLayout(0);
};

// Output frames of a video: frame n shows, at n / rate seconds after refresh
// 0, the latest scan-out (the rule of a monitor that refreshes at that rate).
class FramePacer {
 public:
  explicit FramePacer(bool sixtyHz) : sixtyHz_(sixtyHz) {}
  // How many frames start before `since` ns after refresh 0 (refresh
  // `refresh` begins there: at the VGA's own rate that is the answer).
  int64_t framesBefore(pc::Nanos since, int64_t refresh) const;
  // Frames enough to last `samples` of sound, and the sound's length in
  // samples that `frames` last, rounded to the nearest.
  int64_t framesFor(int64_t samples) const;
  int64_t samplesFor(int64_t frames) const;

 private:
  bool sixtyHz_;
};

// ffmpeg's arguments after its own program name: raw frames (bgr0, the
// layout's size, the format's rate) from `input` encoded into `videoOnly`;
// then the codec of the sound when that video and a WAV are joined.
std::vector<std::string> encodeArguments(const VideoFormat& format, const std::string& input,
                                         const std::string& videoOnly);
std::vector<std::string> soundCodecArguments(const VideoFormat& format);

}  // namespace hosts
