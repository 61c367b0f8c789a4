// The video's frames as ffmpeg's H.264 input takes them: BT.709 Y'CbCr 4:2:0.
#include <gtest/gtest.h>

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
}

}  // namespace
