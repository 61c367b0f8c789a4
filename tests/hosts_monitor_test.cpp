// The monitor's layout (4:3 with the border) and its sharp-bilinear scaling.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "hosts/screen/render.h"

namespace {

using hosts::frameHeight;
using hosts::frameWidth;
using hosts::MonitorLayout;
using hosts::Rect;

// Checks where the 4:3 area, the border and the picture land in an output of a given size, and
// which pixels the scaler then puts there. A layout comes from fitMonitor, wholeFactorMonitor or
// renderLayout; the drawing tests hand it to MonitorScaler with a made-up picture and read the
// output buffer back, using the layout's rectangles to find the picture in it. The final tests
// cover the step before scaling, from palette indices and six-bit DAC components to packed
// colours.
constexpr uint32_t black = 0xFF000000u;
constexpr uint32_t white = 0xFFFFFFFFu;
constexpr uint32_t borderColour = 0xFF123456u;

std::vector<uint32_t> draw(const MonitorLayout& layout, const std::vector<uint32_t>& picture,
                           uint32_t border = borderColour) {
  // The fill is a colour the exact comparisons never expect, so a pixel the scaler leaves
  // unwritten fails them instead of passing by chance.
  std::vector<uint32_t> out(static_cast<size_t>(layout.width) * layout.height, 0xDEADBEEFu);
  hosts::MonitorScaler(layout).draw(picture.data(), border, out.data(), static_cast<size_t>(layout.width));
  return out;
}

// Picture rows alternately white and black, or columns alternately.
std::vector<uint32_t> stripes(bool rows) {
  std::vector<uint32_t> picture(frameWidth * frameHeight);
  for (int y = 0; y < frameHeight; ++y) {
    // Neighbouring rows (or columns) always differ, so in the output a run of one colour stands
    // for exactly one picture row or column. The first is white.
    for (int x = 0; x < frameWidth; ++x) picture[y * frameWidth + x] = ((rows ? y : x) % 2) ? black : white;
  }
  return picture;
}

TEST(MonitorLayout, FitsTheFourByThreeAreaAndThePictureInsideItsBorder) {
  struct Case {
    int width, height;
    Rect area;
  };
  // The shorter fit decides the area and the rest is split in two: 720 lines allow 720 * 4 / 3 =
  // 960 columns, leaving (1280 - 960) / 2 = 160 on each side. For 721 lines the width is 961.33,
  // so 961 of the 962 columns are used and the spare one falls on the right.
  const Case cases[] = {
      {960, 720, {0, 0, 960, 720}},     // the window's own size
      {1280, 720, {160, 0, 960, 720}},  // wider: bars left and right
      {800, 1000, {0, 200, 800, 600}},  // taller: bars above and below
      {962, 721, {0, 0, 961, 721}},     // a column wider than 4:3 by less than a dot's third
      {1, 1, {0, 0, 1, 1}},
      {0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const MonitorLayout l = hosts::fitMonitor(c.width, c.height);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(l.area, c.area);
    // The border is 8 of 656 dots across and 7 of 414 lines down, each side.
    EXPECT_NEAR(l.picture.w, l.area.w * 640.0 / 656, 0.5);
    // Half a pixel of tolerance admits rounding to the nearest whole pixel only: 720 * 400 / 414
    // is 695.65, so the picture must be 696 lines high.
    EXPECT_NEAR(l.picture.h, l.area.h * 400.0 / 414, 0.5);
    // An odd remainder cannot be split evenly: a 960 wide area holds a 937 wide picture, and the
    // 23 columns left become 11 and 12.
    EXPECT_LE(std::abs((l.picture.x - l.area.x) - (l.area.x + l.area.w - l.picture.x - l.picture.w)), 1);
    EXPECT_LE(std::abs((l.picture.y - l.area.y) - (l.area.y + l.area.h - l.picture.y - l.picture.h)), 1);
    // The prescale is the whole part of the scale, 937 / 320 = 2 for the first case, but at least
    // 1, because a picture smaller than the frame (the 1 x 1 window) would otherwise give 0.
    EXPECT_EQ(l.prescaleX, std::max(1, l.picture.w / frameWidth));
    EXPECT_EQ(l.prescaleY, std::max(1, l.picture.h / frameHeight));
  }
}

TEST(MonitorLayout, WholeFactorRendersHaveEvenSidesAndABorderOfWholePixels) {
  struct Case {
    int fx, fy, width, height;
    Rect picture;
  };
  // Each step of the factor adds 4 border pixels a side across and 3.5 down, so 5 x 6 gives 20 and
  // 21, and sides of 328 * 5 = 1640 and 207 * 6 = 1242. At 1 x 1 the border of 3.5 becomes 4,
  // which also turns the odd height 207 into 208.
  const Case cases[] = {
      {5, 6, 1640, 1242, {20, 21, 1600, 1200}},
      {1, 1, 328, 208, {4, 4, 320, 200}},
      {2, 2, 656, 414, {8, 7, 640, 400}},  // the VGA's own dots and lines
      {3, 4, 984, 828, {12, 14, 960, 800}},
  };
  for (const Case& c : cases) {
    const MonitorLayout l = hosts::wholeFactorMonitor(c.fx, c.fy);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.picture, c.picture);
    EXPECT_TRUE(l.wholeFactor());
    EXPECT_EQ(l.width % 2, 0);
    EXPECT_EQ(l.height % 2, 0);
  }
  EXPECT_FALSE(hosts::fitMonitor(960, 720).wholeFactor());
}

TEST(MonitorScaler, PaintsBlackBarsTheBorderAndThePicture) {
  const MonitorLayout l = hosts::fitMonitor(1280, 720);
  const std::vector<uint32_t> out = draw(l, std::vector<uint32_t>(frameWidth * frameHeight, white));
  for (int y = 0; y < l.height; ++y) {
    for (int x = 0; x < l.width; ++x) {
      const bool inArea = x >= l.area.x && x < l.area.x + l.area.w && y >= l.area.y && y < l.area.y + l.area.h;
      const bool inPicture = x >= l.picture.x && x < l.picture.x + l.picture.w && y >= l.picture.y &&
                             y < l.picture.y + l.picture.h;
      // The picture lies inside the area, so it has to be tested first; the other way round its
      // pixels would be expected in the border's colour.
      const uint32_t want = inPicture ? white : inArea ? borderColour : black;
      ASSERT_EQ(out[static_cast<size_t>(y) * l.width + x], want) << x << "," << y;
    }
  }
}

// How many output pixels along one line of the picture show each colour run.
std::vector<int> runs(const uint32_t* first, int count, size_t step) {
  std::vector<int> lengths;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = first[i * step];
    // A new run opens at the first pixel and wherever the colour differs from the pixel before. A
    // step of 1 walks along a row, a step of the output's width walks down a column.
    if (i == 0 || v != first[(i - 1) * step]) lengths.push_back(0);
    ++lengths.back();
  }
  return lengths;
}

// Every factor the window meets, the picture in colours and in palette
// indices: each picture pixel repeated, none dropped or doubled.
TEST(MonitorScaler, AtWholeFactorsEveryRowAndColumnRepeatsTheSameNumberOfTimes) {
  const std::pair<int, int> factors[] = {{1, 1}, {2, 2}, {3, 2}, {4, 5}, {5, 6}, {6, 3}, {7, 7}};
  const uint32_t colours[256] = {white, black};
  for (const auto& [fx, fy] : factors) {
    const MonitorLayout l = hosts::wholeFactorMonitor(fx, fy);
    for (const bool rows : {true, false}) {
      for (const bool indexed : {false, true}) {
        SCOPED_TRACE(testing::Message() << fx << " x " << fy << (rows ? ", rows" : ", columns")
                                        << (indexed ? ", indexed" : ""));
        const std::vector<uint32_t> picture = stripes(rows);
        std::vector<uint32_t> out;
        if (indexed) {
          std::vector<uint8_t> pixels(picture.size());
          // The comparison gives 1 for black and 0 for white, the order of the two entries set in
          // colours, so the indexed picture must come out just as the direct one does.
          std::transform(picture.begin(), picture.end(), pixels.begin(), [](uint32_t c) { return c == black; });
          out.assign(static_cast<size_t>(l.width) * l.height, 0xDEADBEEFu);
          hosts::MonitorScaler(l).draw(pixels.data(), colours, borderColour, out.data(),
                                       static_cast<size_t>(l.width));
        } else {
          out = draw(l, picture);
        }
        const uint32_t* first = out.data() + static_cast<size_t>(l.picture.y) * l.width + l.picture.x;
        const std::vector<int> lengths =
            rows ? runs(first, l.picture.h, static_cast<size_t>(l.width)) : runs(first, l.picture.w, 1);
        // Count and length are both needed: a dropped row would merge its two neighbours of equal
        // colour into one run, and a doubled one would lengthen its own.
        ASSERT_EQ(lengths.size(), rows ? size_t{frameHeight} : size_t{frameWidth});
        for (const int n : lengths) ASSERT_EQ(n, rows ? fy : fx);
        EXPECT_EQ(first[0], white);
      }
    }
  }
}

// At a scale that is not whole, nearest neighbour alone would give rows 3 and
// 4 pixels high; sharp bilinear gives every picture row the same weight and
// blends only the output rows or columns where two picture rows meet.
TEST(MonitorScaler, BetweenWholeFactorsEveryPictureRowWeighsTheSame) {
  const MonitorLayout l = hosts::fitMonitor(960, 720);
  ASSERT_FALSE(l.wholeFactor());
  for (const bool rows : {true, false}) {
    const int count = rows ? frameHeight : frameWidth;
    const int outputs = rows ? l.picture.h : l.picture.w;
    double least = 1e9, most = 0;
    // The first and last rows are left out because they have a neighbour on one side only and meet
    // the edge unblended, so their weight may differ. The step of 7 takes a sample to save time.
    for (int lit = 1; lit < count - 1; lit += 7) {
      std::vector<uint32_t> picture(frameWidth * frameHeight, black);
      for (int i = 0; i < (rows ? frameWidth : frameHeight); ++i) {
        picture[rows ? lit * frameWidth + i : i * frameWidth + lit] = white;
      }
      const std::vector<uint32_t> out = draw(l, picture);
      const uint32_t* first = out.data() + static_cast<size_t>(l.picture.y) * l.width + l.picture.x;
      const size_t step = rows ? static_cast<size_t>(l.width) : 1;
      double weight = 0;
      int solid = 0, blended = 0;
      for (int i = 0; i < outputs; ++i) {
        const uint32_t v = first[i * step];
        ASSERT_EQ(v & 0xFF, (v >> 8) & 0xFF);  // channels blend alike
        ASSERT_EQ(v >> 24, 0xFFu);
        // White counts as 1 and a blend as its fraction, so the sum is the height or width, in
        // output pixels, that the lit row or column takes up. For 696 lines from 200 rows it
        // should be near 3.48.
        weight += (v & 0xFF) / 255.0;
        solid += v == white;
        blended += v != white && v != black;
      }
      // Each of its two edges blends at most two output pixels.
      EXPECT_GE(solid, 1) << lit;
      EXPECT_LE(blended, 4) << lit;
      least = std::min(least, weight);
      most = std::max(most, weight);
    }
    EXPECT_NEAR(least, double(outputs) / count, 0.5);
    EXPECT_LT(most - least, 0.5) << (rows ? "rows" : "columns");
  }
}

// The picture's outermost pixels reach the edges unblended: nothing lies
// beyond them to blend with.
TEST(MonitorScaler, TheOutermostPictureRowsAndColumnsShowUnblendedAtTheEdges) {
  // The three sizes reach different prescales, 2 x 3, 2 x 2 and 1 x 1, so the edges are tried with
  // each.
  for (const MonitorLayout& l : {hosts::fitMonitor(960, 720), hosts::fitMonitor(700, 500), hosts::fitMonitor(400, 300)}) {
    ASSERT_FALSE(l.wholeFactor());
    std::vector<uint32_t> picture(frameWidth * frameHeight, black);
    for (int x = 0; x < frameWidth; ++x) picture[x] = picture[(frameHeight - 1) * frameWidth + x] = white;
    for (int y = 0; y < frameHeight; ++y) picture[y * frameWidth] = picture[y * frameWidth + frameWidth - 1] = white;
    const std::vector<uint32_t> out = draw(l, picture);
    const auto at = [&](int x, int y) { return out[static_cast<size_t>(l.picture.y + y) * l.width + l.picture.x + x]; };
    for (int i = 0; i < l.picture.w; ++i) {
      ASSERT_EQ(at(i, 0), white) << "top, column " << i;
      ASSERT_EQ(at(i, l.picture.h - 1), white) << "bottom, column " << i;
    }
    for (int i = 0; i < l.picture.h; ++i) {
      ASSERT_EQ(at(0, i), white) << "left, row " << i;
      ASSERT_EQ(at(l.picture.w - 1, i), white) << "right, row " << i;
    }
  }
}

TEST(MonitorLayout, AWholeFactorBelowOneIsOne) {
  const MonitorLayout one = hosts::wholeFactorMonitor(1, 1);
  // Each axis is raised to 1 by itself: in the second and third pairs only one of the two factors
  // is below 1.
  for (const auto& [fx, fy] : {std::pair{0, 0}, {-3, 1}, {1, -1}}) {
    const MonitorLayout l = hosts::wholeFactorMonitor(fx, fy);
    EXPECT_EQ(l.width, one.width) << fx << " x " << fy;
    EXPECT_EQ(l.height, one.height) << fx << " x " << fy;
    EXPECT_EQ(l.prescaleX, 1);
    EXPECT_EQ(l.prescaleY, 1);
  }
}

// The capture's --scale K: PNGs and video at 320K x 240K; without it (0) the
// default render, the picture at 5 x 6 output pixels a pixel.
TEST(MonitorLayout, TheCapturesScaleChoosesTheSizeOfItsRender) {
  const struct {
    int scale, width, height;
  } cases[] = {{0, 1640, 1242}, {1, 320, 240}, {2, 640, 480}, {16, 5120, 3840}};
  for (const auto& c : cases) {
    const MonitorLayout l = hosts::renderLayout(c.scale);
    EXPECT_EQ(l.width, c.width) << "--scale " << c.scale;
    EXPECT_EQ(l.height, c.height) << "--scale " << c.scale;
  }
  EXPECT_TRUE(hosts::renderLayout(0).wholeFactor());
}

TEST(MonitorScaler, ScalesAnyChannelOrderAlike) {
  const MonitorLayout l = hosts::fitMonitor(700, 500);
  std::vector<uint32_t> argb(frameWidth * frameHeight), abgr(frameWidth * frameHeight);
  for (size_t i = 0; i < argb.size(); ++i) {
    // Multiplying by an odd number is one to one in the low 24 bits, so each pixel gets a colour
    // of its own and its three channels vary independently of position.
    argb[i] = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFF);
    // Swaps the lowest byte with the third and leaves alpha and green in place, as 0xFF102030
    // becomes 0xFF302010, the pair of borders used below.
    abgr[i] = (argb[i] & 0xFF00FF00u) | ((argb[i] >> 16) & 0xFF) | ((argb[i] & 0xFF) << 16);
  }
  const std::vector<uint32_t> a = draw(l, argb, 0xFF102030u), b = draw(l, abgr, 0xFF302010u);
  for (size_t i = 0; i < a.size(); ++i) {
    // Swapping after scaling must equal swapping before it, to the bit. That holds only if the
    // outer channels are blended by the same arithmetic and nothing carries from one into the
    // next.
    ASSERT_EQ(b[i], (a[i] & 0xFF00FF00u) | ((a[i] >> 16) & 0xFF) | ((a[i] & 0xFF) << 16)) << i;
  }
}

TEST(MonitorScaler, DrawsIntoARowPitchWiderThanTheOutput) {
  const MonitorLayout l = hosts::fitMonitor(400, 300);
  const std::vector<uint32_t> picture = stripes(true);
  const std::vector<uint32_t> tight = draw(l, picture);
  const size_t pitch = static_cast<size_t>(l.width) + 13;
  std::vector<uint32_t> wide(pitch * l.height, 0x01020304u);
  hosts::MonitorScaler(l).draw(picture.data(), borderColour, wide.data(), pitch);
  for (int y = 0; y < l.height; ++y) {
    // The pitch counts pixels, not bytes: with 400 columns and a pitch of 413, row 2 starts at 826
    // in the wide buffer and at 800 in the tight one.
    ASSERT_TRUE(std::equal(tight.begin() + y * l.width, tight.begin() + (y + 1) * l.width, wide.begin() + y * pitch));
    ASSERT_EQ(wide[y * pitch + l.width], 0x01020304u);  // beyond the output: untouched
  }
}

// Each pixel the colour of its DAC entry, its components widened from six
// bits, in both forms the screen takes: the last pixel's too.
TEST(FramePixels, EachPixelShowsItsEntrysColourAsArgbAndAsRgb) {
  std::vector<uint8_t> dac(768), pixels(frameWidth * frameHeight);
  // The remainder keeps components within six bits, 0 to 63, and the three of an entry differ:
  // entry 0 is 0, 11, 22 and entry 1 is 34, 45, 56.
  for (int i = 0; i < 768; ++i) dac[i] = static_cast<uint8_t>((i * 11 + i / 3) % 64);
  // Since 7 is odd, any 256 pixels in a row of 320 use every palette index once; adding the row
  // number shifts the pattern from row to row.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 320);
  std::vector<uint32_t> argb(pixels.size());
  std::vector<uint8_t> rgb(pixels.size() * 3 + 1, 0xAA);  // a byte behind the picture that stays
  hosts::snapshotToArgb(pixels.data(), dac.data(), argb.data());
  hosts::snapshotToRgb(pixels.data(), dac.data(), rgb.data());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* c = &dac[3 * pixels[i]];
    const uint8_t want[3] = {hosts::widen(c[0]), hosts::widen(c[1]), hosts::widen(c[2])};
    ASSERT_EQ(argb[i], 0xFF000000u | uint32_t{want[0]} << 16 | uint32_t{want[1]} << 8 | want[2]) << i;
    ASSERT_EQ(rgb[3 * i], want[0]) << i;
    ASSERT_EQ(rgb[3 * i + 1], want[1]) << i;
    ASSERT_EQ(rgb[3 * i + 2], want[2]) << i;
  }
  EXPECT_EQ(rgb.back(), 0xAA);
  // These values agree with v * 4 + v / 16: 32 gives 128 + 2 = 130 and 63 gives 252 + 3 = 255.
  // Multiplying by 4 alone would leave full brightness at 252.
  EXPECT_EQ(hosts::widen(63), 255);
  EXPECT_EQ(hosts::widen(32), 130);
  EXPECT_EQ(hosts::widen(1), 4);
}

TEST(MonitorLayout, BorderIsDacEntryZeroWidened) {
  const uint8_t dac[3] = {63, 32, 0};
  // Red goes into the high colour byte: 63 widens to 0xFF, 32 to 130 or 0x82, and 0 stays 0. The
  // array holds one entry, so nothing past its three bytes may be read.
  EXPECT_EQ(hosts::borderArgb(dac), 0xFFFF8200u);
}

}  // namespace
