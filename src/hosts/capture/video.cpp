#include "hosts/capture/video.h"

#include "pc/clock.h"

namespace hosts {
namespace {

constexpr int64_t nanosPerSecond = 1'000'000'000;
// The VGA's refresh as a fraction: 25,175,000 / 359,200 Hz.
constexpr int64_t refreshNumerator = 25'175'000;
constexpr int64_t refreshDenominator = pc::dotsPerLine * pc::linesPerRefresh;

constexpr int64_t divideUp(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

}  // namespace

int64_t FramePacer::framesBefore(pc::Nanos since, int64_t refresh) const {
  return sixtyHz_ ? divideUp(since * 60, nanosPerSecond) : refresh;
}

int64_t FramePacer::framesFor(int64_t samples) const {
  return sixtyHz_ ? divideUp(samples * 60, pc::chipRate)
                  : divideUp(samples * refreshNumerator, refreshDenominator * pc::chipRate);
}

int64_t FramePacer::samplesFor(int64_t frames) const {
  const int64_t numerator = frames * pc::chipRate * (sixtyHz_ ? 1 : refreshDenominator);
  const int64_t denominator = sixtyHz_ ? 60 : refreshNumerator;
  return (numerator + denominator / 2) / denominator;
}

std::vector<std::string> encodeArguments(const VideoFormat& format, const std::string& input,
                                         const std::string& videoOnly) {
  const MonitorLayout& l = format.layout;
  std::vector<std::string> argv = {"-f", "rawvideo", "-pix_fmt", "bgr0",
                                   "-s", std::to_string(l.width) + "x" + std::to_string(l.height),
                                   "-r", format.sixtyHz ? "60" : "25175000/359200",
                                   "-i", input};
  std::vector<std::string> codec;
  if (format.lossless) {
    // Every frame a key frame with checksummed slices: an archive's choice.
    codec = {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt", "bgr0"};
  } else {
    // H.264 as every player and upload site takes it, in BT.709 as HD video
    // is read; CRF 12 keeps the flat colours and edges as they are.
    codec = {"-c:v", "libx264", "-preset", "medium", "-crf", "12", "-tune", "animation",
             "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd", "-pix_fmt", "yuv420p",
             "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"};
  }
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.insert(argv.end(), {"-an", videoOnly});
  return argv;
}

std::vector<std::string> soundCodecArguments(const VideoFormat& format) {
  // Lossless: the chip's own rate, untouched. Otherwise AAC, which takes no
  // 49,716 Hz: to 48 kHz through SoX's resampler at its best, 192 kb/s.
  if (format.lossless) return {"-c:a", "flac"};
  return {"-c:a", "aac", "-b:a", "192k", "-af", "aresample=resampler=soxr:precision=28", "-ar", "48000"};
}

}  // namespace hosts
