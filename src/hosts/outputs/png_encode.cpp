#include "hosts/outputs/png_encode.h"

#include <png.h>

#include <exception>
#include <string>

namespace hosts {
namespace {

// libpng reports errors by longjmp; nothing here lives across the jump. A
// failed write is kept whole, to be thrown again after the jump.
struct PngTarget {
  PngWrite write;
  void* context;
  std::exception_ptr failed;
  std::string error;
};

void pngWrite(png_structp png, png_bytep data, size_t size) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  try {
    target->write(target->context, data, size);
  } catch (...) {
    target->failed = std::current_exception();
  }
  if (target->failed) png_error(png, "write failed");
}

void pngFlush(png_structp) {}

[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
  if (target->error.empty()) target->error = message;
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

}  // namespace

void encodePngTo(PngWrite write, void* context, const uint32_t* pixels, int width, int height) {
  PngTarget target{write, context, nullptr, ""};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, pngError, pngWarning);
  if (!png) throw PngError("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (target.failed) std::rethrow_exception(target.failed);
    throw PngError(target.error.empty() ? "out of memory" : target.error);
  }
  png_set_write_fn(png, &target, pngWrite, pngFlush);
  png_set_compression_level(png, 1);
  // Rows repeat whole: "up" makes a repeated row zeros. Trying every filter
  // on every row took three times as long for the same size.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 0xFFRRGGBB in memory is B, G, R and a filler byte.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + static_cast<size_t>(y) * width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

}  // namespace hosts
