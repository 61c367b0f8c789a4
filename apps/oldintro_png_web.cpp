// The page's screenshot encoder, a module of its own: libpng and zlib are
// loaded at the first screenshot, not with the page.
#include <emscripten.h>

#include <exception>
#include <vector>

#include "hosts/web/web_screenshot.h"
#include "pc/machine.h"

namespace {

uint8_t frame[pc::screenBytes + pc::dacBytes];
std::vector<uint8_t> png;

}  // namespace

// Where the page puts the frame: 64,000 framebuffer bytes, then 768 DAC bytes.
extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* oldintroPngFrame() { return frame; }

// Encodes the frame; the PNG's size, or -1 when it failed (its reason is said
// to the page's printErr).
extern "C" EMSCRIPTEN_KEEPALIVE double oldintroPngEncode(int blank) {
  try {
    png = hosts::screenshotPng(frame, frame + pc::screenBytes, blank != 0);
  } catch (const std::exception& error) {
    EM_ASM({ Module.printErr(UTF8ToString($0)); }, error.what());
    return -1;
  }
  return static_cast<double>(png.size());
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* oldintroPngBytes() { return png.data(); }

int main() { return 0; }
