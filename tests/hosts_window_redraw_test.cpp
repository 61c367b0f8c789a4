// The window's redraw of what changed: the changed tiles, the scaler's
// partial draw that must leave exactly what a whole draw would, and the
// window's surface after each present.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "hosts/window/picture_changes.h"
#include "hosts/window/sdl_window.h"
#include "pc/machine.h"

namespace {

using hosts::frameHeight;
using hosts::frameWidth;
using hosts::Rect;

// A scan-out of noise: indices and a DAC of six-bit components.
struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(pc::screenBytes);
  std::vector<uint8_t> dac = std::vector<uint8_t>(pc::dacBytes);
  hosts::IndexedPicture picture() const { return {pixels.data(), dac.data()}; }
  std::vector<uint32_t> colours() const {
    std::vector<uint32_t> table(256);
    hosts::dacToArgb(dac.data(), table.data());
    return table;
  }
};

Frame noise(std::mt19937& random) {
  Frame frame;
  for (uint8_t& p : frame.pixels) p = static_cast<uint8_t>(random());
  for (uint8_t& c : frame.dac) c = static_cast<uint8_t>(random() & 63);
  return frame;
}

TEST(PictureChanges, TilesThatLookDifferentJoinedAlongTheirRow) {
  std::mt19937 random(7);
  Frame before = noise(random);
  // Index 200 only in the tiles at (16, 0) and (64, 104); index 201 nowhere.
  for (uint8_t& p : before.pixels) p = p == 200 || p == 201 ? 7 : p;
  before.pixels[3 * frameWidth + 20] = 200;
  before.pixels[110 * frameWidth + 70] = 200;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;  // pixels whose index changes
    std::vector<int> recoloured;               // palette entries whose colour changes
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"one pixel", {{40, 9}}, {}, {{32, 8, 16, 8}}},
      {"the last pixel", {{319, 199}}, {}, {{304, 192, 16, 8}}},
      {"two neighbours in a row, one apart", {{15, 0}, {16, 7}, {50, 3}}, {}, {{0, 0, 32, 8}, {48, 0, 16, 8}}},
      {"one above the other", {{5, 7}, {5, 8}}, {}, {{0, 0, 16, 8}, {0, 8, 16, 8}}},
      {"a colour two tiles use", {}, {200}, {{16, 0, 16, 8}, {64, 104, 16, 8}}},
      {"a colour no pixel uses", {}, {201}, {}},
      {"a colour and a pixel", {{0, 0}}, {200}, {{0, 0, 32, 8}, {64, 104, 16, 8}}},
  };
  for (const Case& c : cases) {
    Frame now = before;
    for (const auto& [x, y] : c.changed) now.pixels[y * frameWidth + x] ^= 1;
    for (int entry : c.recoloured) now.dac[3 * entry + 1] ^= 1;
    EXPECT_EQ(hosts::changedTiles(before.picture(), now.picture()), c.expected) << c.what;
  }
}

// Pixel by pixel: a tile differs if one of its pixels shows another colour
// or its index moved; neighbours in a row joined.
std::vector<Rect> differingTiles(const Frame& before, const Frame& now) {
  std::vector<Rect> tiles;
  for (int top = 0; top < frameHeight; top += hosts::changeTileHeight) {
    for (int left = 0; left < frameWidth; left += hosts::changeTileWidth) {
      bool differs = false;
      for (int y = top; y < top + hosts::changeTileHeight; ++y) {
        for (int x = left; x < left + hosts::changeTileWidth; ++x) {
          const uint8_t a = before.pixels[y * frameWidth + x], b = now.pixels[y * frameWidth + x];
          differs = differs || a != b || !std::equal(&before.dac[3 * a], &before.dac[3 * a + 3], &now.dac[3 * b]);
        }
      }
      if (!differs) continue;
      if (!tiles.empty() && tiles.back().y == top && tiles.back().x + tiles.back().w == left) {
        tiles.back().w += hosts::changeTileWidth;
      } else {
        tiles.push_back({left, top, hosts::changeTileWidth, hosts::changeTileHeight});
      }
    }
  }
  return tiles;
}

// Pixel by pixel: for each row, the spans in which a pixel shows another
// colour or its index moved.
std::vector<uint64_t> differingSpans(const Frame& before, const Frame& now) {
  std::vector<uint64_t> spans(frameHeight);
  for (int y = 0; y < frameHeight; ++y) {
    for (int x = 0; x < frameWidth; ++x) {
      const uint8_t a = before.pixels[y * frameWidth + x], b = now.pixels[y * frameWidth + x];
      if (a != b || !std::equal(&before.dac[3 * a], &before.dac[3 * a + 3], &now.dac[3 * b])) {
        spans[y] |= uint64_t{1} << (x / hosts::changeSpanWidth);
      }
    }
  }
  return spans;
}

std::vector<uint64_t> spansOf(const hosts::PictureChanges& changes) {
  return {changes.changedSpans(), changes.changedSpans() + frameHeight};
}

TEST(PictureChanges, TheHeldPictureFollowsEveryPresent) {
  // Few indices, so that a palette change hits some tiles and not others;
  // indices that move into a tile, then their colour changes, must be found
  // by the tile's set as it is now.
  std::mt19937 random(3);
  Frame frame = noise(random);
  for (uint8_t& p : frame.pixels) p &= 0x0F;
  hosts::PictureChanges changes;
  EXPECT_EQ(changes.update(frame.picture()), (std::vector<Rect>{{0, 0, frameWidth, frameHeight}}));
  EXPECT_EQ(spansOf(changes), std::vector<uint64_t>(frameHeight, (uint64_t{1} << hosts::PictureChanges::spansAcross) - 1));
  for (int present = 0; present < 40; ++present) {
    const Frame before = frame;
    const int moved = static_cast<int>(random() % 6);
    for (int i = 0; i < moved; ++i) frame.pixels[random() % frame.pixels.size()] = static_cast<uint8_t>(16 + random() % 8);
    const int recoloured = static_cast<int>(random() % 3);
    for (int i = 0; i < recoloured; ++i) frame.dac[3 * (random() % 24) + random() % 3] ^= 1;
    EXPECT_EQ(changes.update(frame.picture()), differingTiles(before, frame)) << "present " << present;
    EXPECT_EQ(spansOf(changes), differingSpans(before, frame)) << "present " << present;
    EXPECT_TRUE(std::equal(frame.dac.begin(), frame.dac.end(), changes.dac()));
  }
  changes.forget();
  EXPECT_FALSE(changes.holding());
}

TEST(PictureChanges, FromIndicesTheScalerDrawsWhatItDrawsFromColours) {
  std::mt19937 random(5);
  const Frame frame = noise(random);
  std::vector<uint32_t> argb(pc::screenBytes);
  hosts::snapshotToArgb(frame.pixels.data(), frame.dac.data(), argb.data());
  const std::vector<uint32_t> colours = frame.colours();
  for (const auto& [width, height] : {std::pair{984, 738}, {960, 720}, {1000, 700}, {200, 150}}) {
    const hosts::MonitorScaler scaler(hosts::fitMonitor(width, height));
    std::vector<uint32_t> fromColours(static_cast<size_t>(width) * height, 1);
    std::vector<uint32_t> fromIndices(fromColours.size(), 2);
    scaler.draw(argb.data(), 0xFF102030u, fromColours.data(), static_cast<size_t>(width));
    scaler.draw(frame.pixels.data(), colours.data(), 0xFF102030u, fromIndices.data(), static_cast<size_t>(width));
    EXPECT_EQ(fromIndices, fromColours) << width << " x " << height;
  }
}

size_t pixelsDiffering(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, int height,
                        size_t pitch) {
  size_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) differing += a[y * pitch + x] != b[y * pitch + x];
  }
  return differing;
}

// The tiles drawn by drawPart, and the same changes drawn by their rows'
// spans over what the last present left.
TEST(PictureChanges, RedrawingTheChangedTilesLeavesWhatAWholeDrawWould) {
  std::mt19937 random(11);
  // Whole factors, blends across and down, a window narrower than 4:3, and
  // one smaller than the picture.
  const std::pair<int, int> sizes[] = {{984, 738}, {960, 720}, {1000, 700}, {720, 800}, {656, 492}, {200, 150}};
  for (const auto& [width, height] : sizes) {
    const hosts::MonitorLayout layout = hosts::fitMonitor(width, height);
    const hosts::MonitorScaler scaler(layout);
    const size_t pitch = static_cast<size_t>(width) + 3;  // a surface's rows may be wider
    Frame before = noise(random);
    std::vector<uint32_t> partial(pitch * height, 0xDEADBEEFu);
    scaler.draw(before.pixels.data(), before.colours().data(), 0xFF102030u, partial.data(), pitch);
    std::vector<uint32_t> bySpans = partial;
    hosts::PictureChanges changes;
    changes.hold(before.picture());
    for (int round = 0; round < 4; ++round) {
      Frame now = before;
      // Scattered pixels, a tile's edge and corners, a run across a row, and
      // a few colours changed wherever they are used.
      for (int i = 0; i < 12; ++i) now.pixels[random() % now.pixels.size()] ^= 0x55;
      now.pixels[0] = now.pixels[frameWidth - 1] = now.pixels[(frameHeight - 1) * frameWidth] = 255;
      for (int x = 31; x < 97; ++x) now.pixels[8 * frameWidth + x] ^= 0x80;
      for (int i = 0; i < 3; ++i) now.dac[3 * (1 + random() % 255)] ^= 0x20;
      const std::vector<uint32_t> colours = now.colours();
      for (const Rect& tile : hosts::changedTiles(before.picture(), now.picture())) {
        scaler.drawPart(now.pixels.data(), colours.data(), partial.data(), pitch, tile);
      }
      changes.update(now.picture());
      scaler.drawSpans(now.pixels.data(), colours.data(), bySpans.data(), pitch, changes.changedSpans(),
                       hosts::changeSpanWidth);
      std::vector<uint32_t> whole(pitch * height, 0xDEADBEEFu);
      scaler.draw(now.pixels.data(), colours.data(), 0xFF102030u, whole.data(), pitch);
      EXPECT_EQ(pixelsDiffering(partial, whole, width, height, pitch), 0u) << width << " x " << height << ", round " << round;
      EXPECT_EQ(pixelsDiffering(bySpans, whole, width, height, pitch), 0u)
          << "by spans: " << width << " x " << height << ", round " << round;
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

// The window itself on SDL's dummy display: after every present its surface
// holds what a whole draw of that frame would, whatever was redrawn.
TEST(WindowSurface, HoldsAWholeDrawOfEveryFramePresented) {
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "dummy", 1), 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  std::mt19937 random(13);
  for (const auto& [width, height] : {std::pair{984, 738}, {1000, 700}}) {
    hosts::Window window;
    std::string error;
    ASSERT_TRUE(window.create(hosts::Presentation::surface, true, false, {0, width, height}, error)) << error;
    const hosts::MonitorScaler scaler(hosts::fitMonitor(width, height));
    Frame frame = noise(random);
    for (int present = 0; present < 12; ++present) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << ", present " << present);
      // Moved indices, recoloured entries, and now and then the border's.
      for (int i = 0; i < 20; ++i) frame.pixels[random() % frame.pixels.size()] = static_cast<uint8_t>(random());
      for (int i = 0; i < 4; ++i) frame.dac[3 + random() % (pc::dacBytes - 3)] = static_cast<uint8_t>(random() & 63);
      if (present % 5 == 4) frame.dac[0] ^= 1;
      // Resized and back between two presents: a new surface of the same size.
      if (present == 8) {
        SDL_SetWindowSize(window.window, width + 8, height);
        SDL_GetWindowSurface(window.window);
        SDL_SetWindowSize(window.window, width, height);
      }
      window.present(frame.pixels.data(), frame.dac.data(), true);
      if (present == 6) window.present(frame.pixels.data(), frame.dac.data(), false);
      SDL_Surface* surface = SDL_GetWindowSurface(window.window);
      ASSERT_NE(surface, nullptr);
      ASSERT_EQ((std::pair{surface->w, surface->h}), (std::pair{width, height}));
      std::vector<uint32_t> whole(static_cast<size_t>(width) * height);
      scaler.draw(frame.pixels.data(), frame.colours().data(), hosts::borderArgb(frame.dac.data()), whole.data(),
                  static_cast<size_t>(width));
      size_t differing = 0;
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < width; ++x) differing += (row[x] & 0xFFFFFFu) != (whole[y * width + x] & 0xFFFFFFu);
      }
      EXPECT_EQ(differing, 0u);
    }
    window.close();
  }
  SDL_Quit();
}

// The renderer path on SDL's dummy display, whose renderer is SDL's software
// one: a renderer the user chose stays, one left to the window gives way to
// the surface; what the renderer presents has the border in entry 0's colour
// around a picture in its own, after a change of the window's height too.
TEST(WindowRenderer, AChosenRendererStaysAndShowsTheBorderAndThePicture) {
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "dummy", 1), 0);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  {
    hosts::Window left;
    std::string error;
    ASSERT_TRUE(left.create(hosts::Presentation::renderer, false, false, {0, 656, 492}, error)) << error;
    EXPECT_EQ(left.renderer, nullptr) << "SDL's software renderer kept where the window chose";
    left.close();
  }
  hosts::Window window;
  std::string error;
  ASSERT_TRUE(window.create(hosts::Presentation::renderer, true, false, {0, 656, 492}, error)) << error;
  ASSERT_NE(window.renderer, nullptr) << "the renderer the user chose given up";
  // Entry 0 (the border) and entry 1 (every pixel) in colours whose three
  // components all differ.
  std::vector<uint8_t> pixels(pc::screenBytes, 1), dac(pc::dacBytes, 0);
  const uint8_t border[3] = {63, 32, 8}, picture[3] = {4, 40, 60};
  std::copy(border, border + 3, dac.begin());
  std::copy(picture, picture + 3, dac.begin() + 3);
  auto argb = [](const uint8_t* c) {
    return 0xFF000000u | uint32_t{hosts::widen(c[0])} << 16 | uint32_t{hosts::widen(c[1])} << 8 | hosts::widen(c[2]);
  };
  for (const auto& [width, height] : {std::pair{656, 492}, {656, 700}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    SDL_SetWindowSize(window.window, width, height);
    window.present(pixels.data(), dac.data(), true);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(window.renderer, &w, &h);
    ASSERT_EQ((std::pair{w, h}), (std::pair{width, height}));
    std::vector<uint32_t> shown(static_cast<size_t>(w) * h);
    ASSERT_EQ(SDL_RenderReadPixels(window.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), w * 4), 0)
        << SDL_GetError();
    const hosts::MonitorLayout l = hosts::fitMonitor(w, h);
    auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * w + x] | 0xFF000000u; };
    EXPECT_EQ(at(l.area.x + 1, l.area.y + 1), argb(border)) << "the border";
    EXPECT_EQ(at(l.area.x + l.area.w - 2, l.area.y + l.area.h - 2), argb(border)) << "the border";
    EXPECT_EQ(at(l.picture.x + l.picture.w / 2, l.picture.y + l.picture.h / 2), argb(picture)) << "the picture";
    if (l.area.y > 0) {
      EXPECT_EQ(at(w / 2, 0), 0xFF000000u) << "the bar above the area";
    }
  }
  window.close();
  SDL_Quit();
}
