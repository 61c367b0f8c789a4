#pragma once
// How the capture's video is made: the frames a monitor of the video's rate
// would have shown, and ffmpeg's codecs for both kinds of video.
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/screen/render.h"
#include "pc/machine.h"

namespace hosts {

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
