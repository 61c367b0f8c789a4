// The embedded picture decodes to exactly the drawing and palette it stands for.
#include <gtest/gtest.h>

#include <vector>

#include "assets/assets.h"
#include "display/picture.h"

using namespace intro;

namespace {

// Builds the picture and its palette from simple shapes and tables, then requires the embedded
// data to decode to the same bytes. A further test checks how that data is laid out: pixel codes,
// a marker byte, then 768 palette bytes.
std::vector<uint8_t> expectedPicture() {
  std::vector<uint8_t> p(64000, 1);
  // Both corners belong to the rectangle. Later ones paint over earlier ones, so the order of the
  // calls matters.
  const auto rect = [&](int x0, int y0, int x1, int y1, uint8_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) p[y * 320 + x] = c;
  };
  rect(20, 15, 189, 73, 2);
  rect(15, 10, 184, 69, 3);
  rect(16, 11, 183, 68, 4);
  rect(160, 100, 319, 199, 2);
  rect(156, 96, 315, 195, 3);
  rect(157, 97, 314, 194, 4);
  const int widths[7] = {3, 5, 7, 7, 7, 5, 3};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 9; ++j) {
      for (int row = 0; row < 7; ++row) {
        // Centres the row in a dot 7 pixels wide: a row of 3 starts (7 - 3) / 2 = 2 pixels in.
        const int left = 221 + 9 * j + (7 - widths[row]) / 2;
        // Each dot has its own palette entry, from 72 up to 72 + 9 × 7 + 8 = 143.
        for (int k = 0; k < widths[row]; ++k) p[(5 + 9 * i + row) * 320 + left + k] = static_cast<uint8_t>(72 + 9 * i + j);
      }
    }
  }
  return p;
}

std::vector<uint8_t> expectedPalette() {
  // Entries not set below stay black.
  std::vector<uint8_t> pal(768, 0);
  const auto set = [&](int e, int r, int g, int b) {
    pal[3 * e] = static_cast<uint8_t>(r);
    pal[3 * e + 1] = static_cast<uint8_t>(g);
    pal[3 * e + 2] = static_cast<uint8_t>(b);
  };
  set(1, 18, 18, 40);
  set(2, 11, 10, 32);
  set(3, 63, 63, 63);
  set(4, 18, 18, 31);
  const int greenRed[] = {0, 0, 1, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 21, 24};
  const int greenGreen[] = {22, 23, 25, 26, 28, 29, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 47, 48, 50};
  for (int i = 0; i < 19; ++i) set(5 + i, greenRed[i], greenGreen[i], 0);
  const int violetRed[] = {19, 22, 25, 29, 32, 35, 38, 41};
  for (int i = 0; i < 8; ++i) set(24 + i, violetRed[i], 20, 45);
  set(33, 20, 20, 45);
  set(34, 15, 13, 36);
  set(35, 63, 63, 63);
  set(36, 20, 20, 34);
  const int tintRed[] = {0, 0, 1, 1, 3, 4, 5, 7, 8, 10, 12, 14, 16, 18, 20, 22, 25, 27, 30};
  const int tintGreen[] = {28, 30, 31, 33, 35, 37, 39, 41, 43, 45, 47, 48, 50, 52, 54, 56, 58, 60, 62};
  for (int i = 0; i < 19; ++i) set(37 + i, tintRed[i], tintGreen[i], 0);
  set(63, 52, 25, 57);
  set(66, 18, 18, 40);
  set(67, 20, 20, 45);
  set(68, 0, 0, 63);
  set(69, 0, 63, 0);
  set(70, 63, 0, 0);
  set(71, 63, 63, 63);
  // The dots have the same colour as entry 1, the background they lie on, so they cannot be seen
  // at first.
  for (int e = 72; e <= 143; ++e) set(e, 18, 18, 40);
  for (int e = 191; e <= 254; ++e) set(e, 18, 18, 31);
  set(255, 63, 63, 63);
  return pal;
}

TEST(PictureAsset, DecodesToTheDrawingAndItsPalette) {
  // 0xEE does not occur in the expected picture, so a pixel left unwritten fails the comparison.
  std::vector<uint8_t> pixels(64000, 0xEE);
  Palette palette;
  decodePicture(pictureData, pictureDataSize, pixels.data(), palette);
  const std::vector<uint8_t> expected = expectedPicture();
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(pixels[i], expected[i]) << "pixel " << i % 320 << "," << i / 320;
  const std::vector<uint8_t> pal = expectedPalette();
  for (int i = 0; i < 768; ++i) ASSERT_EQ(palette[i], pal[i]) << "entry " << i / 3 << " component " << i % 3;
}

TEST(PictureAsset, IsRunLengthDataThenTheMarkerThenThePalette) {
  EXPECT_EQ(pictureData[4942], 0x0C);
  // The last code of the pixel data is a run of colour 2 that ends at pixel 64,000.
  EXPECT_GE(pictureData[4940], 0xC0);
  EXPECT_EQ(pictureData[4941], 2);
  for (int i = 0; i < 768; ++i) {
    const uint8_t stored = pictureData[4943 + i];
    // The top two bits are repeated at the bottom. A component of 18 is stored as 72 + 1 = 73, and
    // 63 as 255.
    ASSERT_EQ(stored, ((stored >> 2) << 2) | (stored >> 6)) << "8-bit value of a 6-bit colour, at " << i;
  }
}

}  // namespace
