// Draws the program's icon from the intro itself: one refresh of a run on the
// offline host (everything on show: walkers, banner, plasma, the title page),
// the whole 4:3 screen shrunk into a square with clear bars above and below.
// Writes DIR/oldintro-N.png for each size N given and DIR/window_icon.cpp
// with the window's own copy.
//
// usage: oldintro_icon DIR SIZE...
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "control/program.h"
#include "hosts/capture/offline_host.h"
#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/window_icon.h"
#include "pc/machine.h"

namespace {

// Refreshes are counted from 0, so the run has to last for 701 of them to include this one.
constexpr int64_t shownRefresh = 700;
constexpr uint64_t seed = 1;

// Each frame overwrites the one before, so the refresh at which the run stops decides which
// picture is left.
struct LastFrame final : hosts::FrameSink {
  std::vector<uint32_t> argb = std::vector<uint32_t>(hosts::frameWidth * hosts::frameHeight);
  void frame(const pc::Snapshot& snapshot) override { hosts::snapshotToArgb(snapshot.pixels, snapshot.dac, argb.data()); }
};

// `size` x `size` pixels as 0xAARRGGBB: the frame at 4:3, each output pixel
// the average of the frame's area under it.
std::vector<uint32_t> shrink(const std::vector<uint32_t>& frame, int size) {
  // Zero is fully transparent, and the rows above and below the picture keep it.
  std::vector<uint32_t> out(static_cast<size_t>(size) * size, 0);
  // For size 64 the picture is 48 rows high and starts at row 8, which leaves 8 clear rows at
  // either end.
  const int height = size * 3 / 4;
  const int top = (size - height) / 2;
  // The two scales differ because the frame's pixels are not square on a 4:3 screen. A 320 x 200
  // frame shrunk to size 64 gives sx = 5 and sy = 200 / 48, about 4.17.
  const double sx = double(hosts::frameWidth) / size, sy = double(hosts::frameHeight) / height;
  for (int oy = 0; oy < height; ++oy) {
    for (int ox = 0; ox < size; ++ox) {
      double sum[3] = {}, weight = 0;
      const double x0 = ox * sx, x1 = x0 + sx, y0 = oy * sy, y1 = y0 + sy;
      // The end is rounded up to take in a partly covered last row; the check against the frame's
      // height stops a rounding error in y1 from reading past the frame.
      for (int y = int(y0); y < int(std::ceil(y1)) && y < hosts::frameHeight; ++y) {
        // This is the share of the row inside the output pixel. With sy about 4.17, output row 1
        // spans 4.17 to 8.33, so row 4 counts for 0.83, rows 5 to 7 for 1 and row 8 for 0.33.
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = int(x0); x < int(std::ceil(x1)) && x < hosts::frameWidth; ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const uint32_t p = frame[size_t(y) * hosts::frameWidth + x];
          for (int c = 0; c < 3; ++c) sum[c] += w * ((p >> (16 - 8 * c)) & 0xFF);
          weight += w;
        }
      }
      uint32_t pixel = 0xFF000000u;
      // Dividing by the weight actually gathered keeps the average right even where the area was
      // cut at the frame's edge, and each component stays within 0 to 255.
      for (int c = 0; c < 3; ++c) pixel |= uint32_t(std::lround(sum[c] / weight)) << (16 - 8 * c);
      out[size_t(top + oy) * size + ox] = pixel;
    }
  }
  return out;
}

// Expects size * size pixels in argb and returns false if the file cannot be opened, written or
// closed.
bool writePng(const std::string& path, const std::vector<uint32_t>& argb, int size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // With no error handler given, libpng reports a failure in the calls below by jumping back to
  // this setjmp, which then returns nonzero and leads into the cleanup.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(size) * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const uint32_t p = argb[size_t(y) * size + x];
      // PNG wants the bytes as red, green, blue, alpha whatever the machine's byte order:
      // 0xFF102030 becomes 10 20 30 FF.
      const uint8_t bytes[4] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
      std::memcpy(&row[size_t(x) * 4], bytes, 4);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may only reach the disk on closing, so a failed close counts as a failed write.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: oldintro_icon DIR SIZE...\n");
    return 2;
  }
  const std::string dir = argv[1];
  hosts::OfflineHost host;
  LastFrame last;
  host.addFrameSink(&last);
  host.setRefreshLimit(shownRefresh + 1);
  pc::MachineConfig config;
  // A fixed seed, rather than one that varies, goes into the run the icon is taken from.
  config.seed = seed;
  config.ticksOnMainClock = true;
  pc::powerOn(host, config);
  pc::run(intro::runIntro);
  // If the intro ends before the limit, the frame held is not the wanted refresh, so nothing is
  // written.
  if (host.refreshesSeen() != shownRefresh + 1) {
    std::fprintf(stderr, "oldintro_icon: the run ended after %lld refreshes\n", (long long)host.refreshesSeen());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const std::string path = dir + "/oldintro-" + std::to_string(size) + ".png";
    if (!writePng(path, shrink(last.argb, size), size)) {
      std::fprintf(stderr, "oldintro_icon: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const std::vector<uint32_t> icon = shrink(last.argb, hosts::windowIconSize);
  std::ofstream source(dir + "/window_icon.cpp");
  source << "// Drawn by tools/icon/draw_icon.cpp from refresh " << shownRefresh << " of the intro.\n"
         << "#include \"hosts/screen/window_icon.h\"\n\nnamespace hosts {\n\nconst uint32_t windowIcon[windowIconSize * "
            "windowIconSize] = {\n";
  for (size_t i = 0; i < icon.size(); ++i) {
    // Each word takes 12 characters and a terminator, which fits in 16.
    char word[16];
    std::snprintf(word, sizeof word, "0x%08Xu,", icon[i]);
    source << word << ((i + 1) % 8 == 0 ? "\n" : " ");
  }
  source << "};\n\n}  // namespace hosts\n";
  // Closing first flushes the stream, so the one check below covers a failed open, a failed write
  // and a failed flush.
  source.close();
  if (!source) {
    std::fprintf(stderr, "oldintro_icon: cannot write %s/window_icon.cpp\n", dir.c_str());
    return 1;
  }
  return 0;
}
