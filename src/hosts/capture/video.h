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
  bool sharing = false;   // small enough to post or send
  MonitorLayout layout = renderLayout(0);
};

// The size of a video when --scale does not say: an archive's at whole
// factors (1640 x 1242), the default 1280 x 960, one to share 960 x 720.
MonitorLayout defaultVideoLayout(const VideoFormat& format);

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

// A drawn frame (0xFFRRGGBB) as ffmpeg's input takes it: for H.264 in 8-bit
// Y'CbCr 4:2:0 as BT.709 reads it (limited range), each chroma sample the
// mean of its 2 x 2 pixels, converted here, where the rows that repeat (the
// whole-factor scale makes most of them) cost one comparison; for FFV1 the
// pixels as they are (bgr0).
class FrameConverter {
 public:
  explicit FrameConverter(const VideoFormat& format);
  const std::vector<uint8_t>& convert(const std::vector<uint32_t>& argb);

 private:
  bool yuv_;
  int width_, height_;
  std::vector<uint8_t> out_;
};

// ffmpeg's arguments after its own program name: raw frames (the
// converter's, at the layout's size and the format's rate) from `input`
// encoded into `videoOnly`;
// then the codec of the sound when that video and a WAV are joined.
std::vector<std::string> encodeArguments(const VideoFormat& format, const std::string& input,
                                         const std::string& videoOnly);
std::vector<std::string> soundCodecArguments(const VideoFormat& format);

// H.264's preset, CRF, tune and threads; OLDINTRO_BENCH_X264 (ffmpeg's
// options, split at blanks) stands in for them in the benchmark.
std::vector<std::string> encoderSettings(const VideoFormat& format);

}  // namespace hosts
