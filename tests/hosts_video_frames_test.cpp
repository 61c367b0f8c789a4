// The video's frames as ffmpeg's H.264 input takes them: BT.709 Y'CbCr 4:2:0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosts/capture/video.h"

namespace {

struct Colour {
  uint32_t argb;
  uint8_t y, cb, cr;
};

TEST(VideoFrames, ColoursBecomeBt709LimitedRangeAndChromaIsTheMeanOfFourPixels) {
  hosts::VideoFormat format;
  format.layout.width = 4;
  format.layout.height = 2;
  hosts::FrameConverter converter(format);
  // The reference values of BT.709 at 8 bits, limited range.
  const Colour colours[] = {{0xFF000000, 16, 128, 128}, {0xFFFFFFFF, 235, 128, 128}, {0xFFFF0000, 63, 102, 240},
                            {0xFF00FF00, 173, 42, 26},  {0xFF0000FF, 32, 240, 118}};
  for (const Colour& c : colours) {
    const std::vector<uint8_t>& out = converter.convert(std::vector<uint32_t>(8, c.argb));
    ASSERT_EQ(out.size(), 8u + 2u + 2u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], c.y) << std::hex << c.argb;
    EXPECT_EQ(out[8], c.cb) << std::hex << c.argb;
    EXPECT_EQ(out[9], c.cb) << std::hex << c.argb;
    EXPECT_EQ(out[10], c.cr) << std::hex << c.argb;
  }
  // Left block half white, half black (its mean is mid grey, no colour);
  // right block red above blue: the mean of their chroma.
  const std::vector<uint32_t> mixed = {0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFFFF0000,
                                       0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF0000FF};
  const std::vector<uint8_t>& out = converter.convert(mixed);
  EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 8)),
            (std::vector<uint8_t>{235, 16, 63, 63, 16, 235, 32, 32}));
  EXPECT_EQ(out[8], 128);
  EXPECT_EQ(out[10], 128);
  EXPECT_EQ(out[9], 171);
  EXPECT_EQ(out[11], 179);
  // An odd width's last chroma sample is its one column's.
  hosts::VideoFormat odd;
  odd.layout.width = 3;
  odd.layout.height = 1;
  hosts::FrameConverter narrow(odd);
  const std::vector<uint8_t>& last = narrow.convert({0xFF000000, 0xFF000000, 0xFFFF0000});
  ASSERT_EQ(last.size(), 3u + 2u + 2u);
  EXPECT_EQ(last[4], 102);
  EXPECT_EQ(last[6], 240);
}

// Frames at the video's rate, and the sound's length they last: a partly
// covered frame is a whole one, a sample rounded to the nearest.
TEST(VideoFrames, FramesAndSamplesCountedAtEitherRate) {
  const hosts::FramePacer sixty(true), vga(false);
  const std::pair<pc::Nanos, int64_t> before[] = {{0, 0}, {1, 1}, {16'666'667, 2}, {1'000'000'000, 60}};
  for (const auto& [since, frames] : before) EXPECT_EQ(sixty.framesBefore(since, 99), frames) << since;
  EXPECT_EQ(vga.framesBefore(1'000'000'000, 5), 5) << "at the VGA's rate, the refresh itself";
  const std::pair<int64_t, int64_t> framesFor[] = {{1, 1}, {49716, 60}, {49717, 61}};
  for (const auto& [samples, frames] : framesFor) EXPECT_EQ(sixty.framesFor(samples), frames) << samples;
  EXPECT_EQ(vga.framesFor(1), 1);
  EXPECT_EQ(vga.framesFor(49716), 71) << "70.086 frames a second";
  const std::pair<int64_t, int64_t> sixtySamples[] = {{1, 829}, {60, 49716}}, vgaSamples[] = {{1, 709}, {2, 1419}};
  for (const auto& [frames, samples] : sixtySamples) EXPECT_EQ(sixty.samplesFor(frames), samples) << frames;
  for (const auto& [frames, samples] : vgaSamples) EXPECT_EQ(vga.samplesFor(frames), samples) << frames;
}

// Each kind of video at its size and rate, with its sound's codec.
TEST(VideoFrames, EachKindOfVideoHasItsSizeRateAndSound) {
  struct Case {
    hosts::VideoFormat format;
    int width, height;
    const char* rate;
    std::vector<std::string> sound;
  };
  const std::vector<std::string> aac = {"-c:a", "aac", "-b:a", "192k", "-af", "aresample=resampler=soxr:precision=28",
                                        "-ar", "48000"};
  std::vector<std::string> smallAac = aac;
  smallAac[3] = "128k";
  const Case cases[] = {
      {{false, false, false}, 1280, 960, "25175000/359200", aac},
      {{true, false, false}, 1280, 960, "60", aac},
      {{false, false, true}, 960, 720, "25175000/359200", smallAac},
      {{false, true, false}, 1640, 1242, "25175000/359200", {"-c:a", "flac"}},
  };
  for (const Case& c : cases) {
    hosts::VideoFormat format = c.format;
    format.layout = hosts::defaultVideoLayout(format);
    SCOPED_TRACE(std::to_string(format.layout.width) + "x" + std::to_string(format.layout.height));
    EXPECT_EQ(format.layout.width, c.width);
    EXPECT_EQ(format.layout.height, c.height);
    const std::vector<std::string> argv = hosts::encodeArguments(format, "pipe:3", "out.mp4");
    const auto rate = std::find(argv.begin(), argv.end(), "-r");
    ASSERT_NE(rate, argv.end());
    EXPECT_EQ(rate[1], c.rate);
    EXPECT_EQ(hosts::soundCodecArguments(format), c.sound);
  }
}

}  // namespace
