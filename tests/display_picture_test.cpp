// decodePicture: the run-length rule, the two end tests, a bounded stream.
#include <gtest/gtest.h>

#include <vector>

#include "display/picture.h"

using namespace intro;

namespace {

// Builds run-length streams by hand, decodes them and checks the pixels and the palette that
// follows them. What matters most is how the picture ends, since that decides which byte is taken
// as the first palette byte. The palettes therefore begin with three unlike bytes, so that a
// decoder out of step by a byte gives a different first colour. Every decode also checks a guard
// area behind the 64,000 pixels.
std::vector<uint8_t> paletteBytes(uint8_t first) {
  std::vector<uint8_t> p(768, 0x80);
  p[0] = first;
  p[1] = 252;
  p[2] = 3;
  return p;
}

// The picture and a guard behind it that no stream may reach.
constexpr size_t guardBytes = 64;
struct Decoded {
  // Pixels start as 0xEE and the palette as zeros, so whatever a short stream leaves unwritten can
  // be recognised.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64000 + guardBytes, 0xEE);
  Palette palette{};
};

Decoded decode(const std::vector<uint8_t>& stream) {
  Decoded d;
  decodePicture(stream.data(), stream.size(), d.pixels.data(), d.palette);
  for (size_t i = 64000; i < d.pixels.size(); ++i) EXPECT_EQ(d.pixels[i], 0xEE) << "written past the picture at " << i;
  return d;
}

// n pixels of value v as plain bytes and runs of 63.
void append(std::vector<uint8_t>& s, size_t n, uint8_t v) {
  while (n >= 63) {
    s.push_back(0xFF);
    s.push_back(v);
    n -= 63;
  }
  // Without this test a remainder of 0 would emit 0xC0, which decodes to one pixel, not none.
  if (n) {
    s.push_back(static_cast<uint8_t>(0xC0 | n));
    s.push_back(v);
  }
}

TEST(DecodePicture, RunCodesAndPlainBytes) {
  std::vector<uint8_t> s = {0xC0, 7, 0xFF, 8, 0xBF, 0xC1, 0xC5};
  // The codes above give 1 + 63 + 1 + 1 pixels, and this fills the rest. It ends in a run, so the
  // 0x0C after it is the extra code that is read and dropped.
  append(s, 64000 - 1 - 63 - 1 - 1, 1);
  s.push_back(0x0C);
  const auto pal = paletteBytes(255);
  s.insert(s.end(), pal.begin(), pal.end());
  const Decoded d = decode(s);
  EXPECT_EQ(d.pixels[0], 7) << "count 0 gives one pixel";
  for (int i = 1; i <= 63; ++i) ASSERT_EQ(d.pixels[i], 8) << "0xFF gives 63";
  EXPECT_EQ(d.pixels[64], 0xBF) << "0xBF is a plain pixel";
  EXPECT_EQ(d.pixels[65], 0xC5) << "a value of 0xC0 or more comes in a run";
  EXPECT_EQ(d.palette[0], 63);
  EXPECT_EQ(d.palette[1], 63);
  EXPECT_EQ(d.palette[2], 0);
}

TEST(DecodePicture, APlainPixelEndingAtExactly64000IsFollowedByThePalette) {
  std::vector<uint8_t> s;
  append(s, 63999, 2);
  s.push_back(5);  // plain, pixel 64,000
  // 40 >> 2 is 10. Had a further code been read here, 40 would be lost and the first component
  // would be 252 >> 2, or 63.
  const auto pal = paletteBytes(40);
  s.insert(s.end(), pal.begin(), pal.end());
  const Decoded d = decode(s);
  EXPECT_EQ(d.pixels[63999], 5);
  EXPECT_EQ(d.palette[0], 10);
}

TEST(DecodePicture, ARunEndingAtExactly64000ReadsOneMoreCodeBeforeThePalette) {
  std::vector<uint8_t> s;
  append(s, 64000, 2);
  // The extra code is a run code, so its value byte has to go with it; otherwise the palette would
  // start at the 9.
  s.push_back(0xC3);  // one more code, discarded
  s.push_back(9);
  const auto pal = paletteBytes(40);
  s.insert(s.end(), pal.begin(), pal.end());
  const Decoded d = decode(s);
  EXPECT_EQ(d.pixels[63999], 2);
  EXPECT_EQ(d.palette[0], 10);
  EXPECT_EQ(d.palette[3], 0x80 >> 2);
}

TEST(DecodePicture, ARunPast64000DiscardsTheExcessAndThePaletteFollows) {
  std::vector<uint8_t> s;
  append(s, 63990, 2);
  // 0xD4 is 0xC0 | 20. Unlike a run that ends exactly on the last pixel, this one is followed by
  // no extra code, so 100 >> 2 gives 25.
  s.push_back(0xD4);  // 20 pixels, 10 beyond the end
  s.push_back(6);
  const auto pal = paletteBytes(100);
  s.insert(s.end(), pal.begin(), pal.end());
  const Decoded d = decode(s);
  EXPECT_EQ(d.pixels[63999], 6);
  EXPECT_EQ(d.palette[0], 25);
}

TEST(DecodePicture, AShortStreamStopsAtItsEndAndLeavesTheRest) {
  std::vector<uint8_t> s;
  append(s, 1000, 3);
  s.push_back(0xC5);  // a run code without its value
  const Decoded d = decode(s);
  EXPECT_EQ(d.pixels[999], 3);
  EXPECT_EQ(d.pixels[1000], 0xEE);
  EXPECT_EQ(d.palette[0], 0);

  std::vector<uint8_t> t;
  append(t, 64000, 3);
  t.push_back(0x0C);
  t.push_back(200);  // one palette byte of 768
  const Decoded e = decode(t);
  EXPECT_EQ(e.palette[0], 50);
  EXPECT_EQ(e.palette[1], 0);
}

}  // namespace
