#pragma once
// The PNG encoder the hosts share: an RGB PNG of 0xFFRRGGBB pixels, made by
// libpng at the capture's settings and handed out as it is made, so that a
// frame gives the same bytes wherever it is saved (a file, the page's download).
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace hosts {

// libpng's own failure (out of memory), in its words.
class PngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calls `write` with the bytes in order. An exception that `write` throws
// comes out of encodePngTo as it was thrown, once libpng is cleaned up.
using PngWrite = void (*)(void* context, const uint8_t* data, size_t size);
void encodePngTo(PngWrite write, void* context, const uint32_t* pixels, int width, int height);

}  // namespace hosts
