#include "hosts/capture/video.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pc/clock.h"

namespace hosts {
namespace {

constexpr int64_t nanosPerSecond = 1'000'000'000;
// The VGA's refresh as a fraction: 25,175,000 / 359,200 Hz.
constexpr int64_t refreshNumerator = 25'175'000;
constexpr int64_t refreshDenominator = pc::dotsPerLine * pc::linesPerRefresh;

constexpr int64_t divideUp(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

// BT.709 in limited range, the coefficients times 2^16; `rgb` are sums of
// `n` pixels' components (n = 1 or 4), so that a chroma sample is the mean.
constexpr int64_t one = 1 << 16;
constexpr int64_t yr = 11966, yg = 40254, yb = 4064;      // 0.2126 0.7152 0.0722 (x 219/255)
constexpr int64_t ur = -6596, ug = -22188, ub = 28784;    // -0.1146 -0.3854 0.5 (x 224/255), grey to 0
constexpr int64_t vr = 28784, vg = -26145, vb = -2639;    // 0.5 -0.4542 -0.0458 (x 224/255)

// x / (4 * 2^16), rounded to the nearest, half away from zero: the mean of
// four pixels' weighted sums.
inline int32_t quarterRounded(int32_t x) {
  const int32_t sign = x >> 31;  // 0 or -1
  const int32_t magnitude = (x ^ sign) - sign;
  const int32_t q = (magnitude + 2 * int32_t{one}) >> 18;
  return (q ^ sign) - sign;
}

}  // namespace

FrameConverter::FrameConverter(const VideoFormat& format)
    : yuv_(!format.lossless), width_(format.layout.width), height_(format.layout.height) {
  const auto w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
  out_.resize(yuv_ ? w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2) : w * h * 4);
}

const std::vector<uint8_t>& FrameConverter::convert(const std::vector<uint32_t>& argb) {
  if (!yuv_) {
    std::memcpy(out_.data(), argb.data(), out_.size());
    return out_;
  }
  const auto w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* yPlane = out_.data();
  uint8_t* uPlane = yPlane + w * h;
  uint8_t* vPlane = uPlane + cw * ch;
  for (size_t y = 0; y < h; ++y) {
    const uint32_t* row = argb.data() + y * w;
    uint8_t* out = yPlane + y * w;
    if (y > 0 && std::memcmp(row, row - w, w * sizeof(uint32_t)) == 0) {
      std::memcpy(out, out - w, w);
      continue;
    }
    // 16 + the weighted sum rounded, branch-free in 32 bits (the sum stays
    // below 2^24), so that the compiler takes several pixels at once.
    for (size_t x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      const uint32_t sum = uint32_t{yr} * ((p >> 16) & 0xFF) + uint32_t{yg} * ((p >> 8) & 0xFF) + uint32_t{yb} * (p & 0xFF);
      out[x] = static_cast<uint8_t>(16 + ((sum + uint32_t{one} / 2) >> 16));
    }
  }
  for (size_t cy = 0; cy < ch; ++cy) {
    const uint32_t* top = argb.data() + 2 * cy * w;
    const uint32_t* bottom = 2 * cy + 1 < h ? top + w : top;
    uint8_t* u = uPlane + cy * cw;
    uint8_t* v = vPlane + cy * cw;
    if (cy > 0 && std::memcmp(top, top - 2 * w, w * sizeof(uint32_t)) == 0 &&
        std::memcmp(bottom, bottom - 2 * w, w * sizeof(uint32_t)) == 0) {
      std::memcpy(u, u - cw, cw);
      std::memcpy(v, v - cw, cw);
      continue;
    }
    // Branch-free in 32 bits (each sum of four stays within +-2^26), so
    // that the compiler takes several samples at once; an odd width's last
    // sample has one column.
    const auto sample = [&](size_t cx, size_t x0, size_t x1) {
      const uint32_t p0 = top[x0], p1 = top[x1], p2 = bottom[x0], p3 = bottom[x1];
      const auto r = static_cast<int32_t>(((p0 >> 16) & 0xFF) + ((p1 >> 16) & 0xFF) + ((p2 >> 16) & 0xFF) + ((p3 >> 16) & 0xFF));
      const auto g = static_cast<int32_t>(((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF) + ((p2 >> 8) & 0xFF) + ((p3 >> 8) & 0xFF));
      const auto b = static_cast<int32_t>((p0 & 0xFF) + (p1 & 0xFF) + (p2 & 0xFF) + (p3 & 0xFF));
      u[cx] = static_cast<uint8_t>(128 + quarterRounded(int32_t{ur} * r + int32_t{ug} * g + int32_t{ub} * b));
      v[cx] = static_cast<uint8_t>(128 + quarterRounded(int32_t{vr} * r + int32_t{vg} * g + int32_t{vb} * b));
    };
    for (size_t cx = 0; cx < w / 2; ++cx) sample(cx, 2 * cx, 2 * cx + 1);
    if (w % 2 != 0) sample(cw - 1, w - 1, w - 1);
  }
  return out_;
}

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

MonitorLayout defaultVideoLayout(const VideoFormat& format) {
  // The benchmark's comparisons put another size in its place (0: whole factors).
  if (const char* other = std::getenv("OLDINTRO_BENCH_VIDEO_SCALE"); other && *other) {
    return renderLayout(std::clamp(std::atoi(other), 0, 16));
  }
  if (format.lossless) return renderLayout(0);
  return renderLayout(format.sharing ? 3 : 4);
}

std::vector<std::string> encoderSettings(const VideoFormat& format) {
  // The benchmark's comparisons put other settings in their place.
  if (const char* other = std::getenv("OLDINTRO_BENCH_X264"); other && *other) {
    std::vector<std::string> words;
    std::istringstream in(other);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  // Measured by scripts/bench video (docs/performance.md).
  if (format.sharing) {
    // A ceiling on the rate holds the whole run under 40 MB with its sound.
    return {"-preset", "veryfast", "-crf", "20", "-maxrate", "2400k", "-bufsize", "4800k", "-threads", "6"};
  }
  // ultrafast with CABAC and two B-frames back: about half superfast's CPU
  // at 1280 x 960, its file smaller than superfast's was at 1640 x 1242.
  return {"-preset", "ultrafast", "-x264-params", "cabac=1:bframes=2", "-crf", "16", "-threads", "6"};
}

std::vector<std::string> encodeArguments(const VideoFormat& format, const std::string& input,
                                         const std::string& videoOnly) {
  const MonitorLayout& l = format.layout;
  std::vector<std::string> argv = {"-f", "rawvideo", "-pix_fmt", format.lossless ? "bgr0" : "yuv420p",
                                   "-s", std::to_string(l.width) + "x" + std::to_string(l.height),
                                   "-r", format.sixtyHz ? "60" : "25175000/359200",
                                   "-i", input};
  std::vector<std::string> codec;
  if (format.lossless) {
    // Every frame a key frame with checksummed slices: an archive's choice.
    codec = {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1", "-pix_fmt", "bgr0"};
  } else {
    // H.264 as every player and upload site takes it, in BT.709 as HD video
    // is read, the frames already in its 4:2:0.
    codec = {"-c:v", "libx264"};
    const std::vector<std::string> speed = encoderSettings(format);
    codec.insert(codec.end(), speed.begin(), speed.end());
    for (const char* a : {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"}) {
      codec.emplace_back(a);
    }
  }
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.insert(argv.end(), {"-an", videoOnly});
  return argv;
}

std::vector<std::string> soundCodecArguments(const VideoFormat& format) {
  // Lossless: the chip's own rate, untouched. Otherwise AAC, which takes no
  // 49,716 Hz: to 48 kHz through SoX's resampler at its best, 192 kb/s.
  if (format.lossless) return {"-c:a", "flac"};
  return {"-c:a", "aac", "-b:a", format.sharing ? "128k" : "192k", "-af", "aresample=resampler=soxr:precision=28",
          "-ar", "48000"};
}

}  // namespace hosts
