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

uint8_t luma(uint32_t p) {
  const int64_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return static_cast<uint8_t>(16 + (yr * r + yg * g + yb * b + one / 2) / one);
}

void chroma(int64_t r, int64_t g, int64_t b, int n, uint8_t& u, uint8_t& v) {
  const int64_t d = one * n;
  // Rounded to the nearest, half away from zero.
  const auto round = [d](int64_t x) { return x >= 0 ? (x + d / 2) / d : -((-x + d / 2) / d); };
  u = static_cast<uint8_t>(128 + round(ur * r + ug * g + ub * b));
  v = static_cast<uint8_t>(128 + round(vr * r + vg * g + vb * b));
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
    uint32_t last = ~row[0];
    uint8_t value = 0;
    for (size_t x = 0; x < w; ++x) {
      if (row[x] != last) value = luma(last = row[x]);
      out[x] = value;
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
    uint32_t last[4] = {~top[0], 0, 0, 0};
    uint8_t lastU = 0, lastV = 0;
    for (size_t cx = 0; cx < cw; ++cx) {
      const size_t x0 = 2 * cx, x1 = std::min(x0 + 1, w - 1);
      const uint32_t p[4] = {top[x0], top[x1], bottom[x0], bottom[x1]};
      if (!std::equal(p, p + 4, last)) {
        int64_t r = 0, g = 0, b = 0;
        for (uint32_t q : p) {
          r += (q >> 16) & 0xFF;
          g += (q >> 8) & 0xFF;
          b += q & 0xFF;
        }
        chroma(r, g, b, 4, lastU, lastV);
        std::copy(p, p + 4, last);
      }
      u[cx] = lastU;
      v[cx] = lastV;
    }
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

std::vector<std::string> encoderSettings() {
  // The benchmark's comparisons put other settings in their place.
  if (const char* other = std::getenv("OLDINTRO_BENCH_X264"); other && *other) {
    std::vector<std::string> words;
    std::istringstream in(other);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  // Measured by scripts/bench video (docs/performance.md): medium took 1.3 s
  // a second of intro and 1 GB; superfast on six threads a quarter of that
  // in a third of the memory, every sampled frame's SSIM still above 0.99.
  return {"-preset", "superfast", "-crf", "16", "-threads", "6"};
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
    const std::vector<std::string> speed = encoderSettings();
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
  return {"-c:a", "aac", "-b:a", "192k", "-af", "aresample=resampler=soxr:precision=28", "-ar", "48000"};
}

}  // namespace hosts
