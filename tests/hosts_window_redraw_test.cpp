// The window's redraw of what changed: the changed tiles, and the scaler's
// partial draw that must leave exactly what a whole draw would.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hosts/screen/monitor.h"
#include "hosts/window/picture_changes.h"

namespace {

using hosts::frameHeight;
using hosts::frameWidth;
using hosts::Rect;

std::vector<uint32_t> noise(std::mt19937& random) {
  std::vector<uint32_t> picture(frameWidth * frameHeight);
  for (uint32_t& p : picture) p = 0xFF000000u | (random() & 0xFFFFFFu);
  return picture;
}

TEST(PictureChanges, TilesThatDifferJoinedAlongTheirRow) {
  std::mt19937 random(7);
  const std::vector<uint32_t> before = noise(random);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;  // pixels
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one pixel", {{40, 9}}, {{32, 8, 16, 8}}},
      {"the last pixel", {{319, 199}}, {{304, 192, 16, 8}}},
      {"two neighbours in a row, one apart", {{15, 0}, {16, 7}, {50, 3}}, {{0, 0, 32, 8}, {48, 0, 16, 8}}},
      {"one above the other", {{5, 7}, {5, 8}}, {{0, 0, 16, 8}, {0, 8, 16, 8}}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> now = before;
    for (const auto& [x, y] : c.changed) now[y * frameWidth + x] ^= 1;
    EXPECT_EQ(hosts::changedTiles(before.data(), now.data()), c.expected) << c.what;
  }
}

TEST(PictureChanges, RedrawingTheChangedTilesLeavesWhatAWholeDrawWould) {
  std::mt19937 random(11);
  // Whole factors, blends across and down, a window narrower than 4:3, and
  // one smaller than the picture.
  const std::pair<int, int> sizes[] = {{984, 738}, {960, 720}, {1000, 700}, {720, 800}, {656, 492}, {200, 150}};
  for (const auto& [width, height] : sizes) {
    const hosts::MonitorLayout layout = hosts::fitMonitor(width, height);
    const hosts::MonitorScaler scaler(layout);
    const size_t pitch = static_cast<size_t>(width) + 3;  // a surface's rows may be wider
    std::vector<uint32_t> before = noise(random);
    std::vector<uint32_t> partial(pitch * height, 0xDEADBEEFu);
    scaler.draw(before.data(), 0xFF102030u, partial.data(), pitch);
    for (int round = 0; round < 4; ++round) {
      std::vector<uint32_t> now = before;
      // Scattered pixels, a tile's edge and corners, a run across a row.
      for (int i = 0; i < 12; ++i) now[random() % now.size()] ^= 0x00FFFFFFu;
      now[0] = now[frameWidth - 1] = now[(frameHeight - 1) * frameWidth] = 0xFFFFFFFFu;
      for (int x = 31; x < 97; ++x) now[8 * frameWidth + x] ^= 0x00808080u;
      for (const Rect& tile : hosts::changedTiles(before.data(), now.data())) {
        scaler.drawPart(now.data(), partial.data(), pitch, tile);
      }
      std::vector<uint32_t> whole(pitch * height, 0xDEADBEEFu);
      scaler.draw(now.data(), 0xFF102030u, whole.data(), pitch);
      size_t differing = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) differing += partial[y * pitch + x] != whole[y * pitch + x];
      }
      EXPECT_EQ(differing, 0u) << width << " x " << height << ", round " << round;
      before = now;
    }
  }
}

TEST(PictureChanges, APartDrawnNamesTheOutputItTouched) {
  const hosts::MonitorLayout layout = hosts::fitMonitor(984, 738);  // columns 3 pixels each, rows blended
  const hosts::MonitorScaler scaler(layout);
  std::vector<uint32_t> picture(frameWidth * frameHeight, 0xFF000000u);
  std::vector<uint32_t> out(984 * 738, 0);
  const Rect& p = layout.picture;
  const Rect touched = scaler.drawPart(picture.data(), out.data(), 984, {32, 8, 32, 8});
  EXPECT_EQ(touched.x, p.x + 32 * 3);
  EXPECT_EQ(touched.w, 32 * 3);
  // At least the tile's own rows (blends may reach a little past them).
  EXPECT_LE(touched.y, p.y + 8 * p.h / frameHeight);
  EXPECT_GE(touched.y + touched.h, p.y + 16 * p.h / frameHeight);
  size_t inside = 0, outside = 0;
  for (int y = 0; y < 738; ++y) {
    for (int x = 0; x < 984; ++x) {
      const bool in = x >= touched.x && x < touched.x + touched.w && y >= touched.y && y < touched.y + touched.h;
      (in ? inside : outside) += out[y * 984 + x] != 0;
    }
  }
  EXPECT_EQ(inside, static_cast<size_t>(touched.w) * touched.h);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(scaler.drawPart(picture.data(), out.data(), 984, {}).w, 0);
}

}  // namespace
