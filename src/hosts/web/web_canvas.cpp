#include "hosts/web/web_canvas.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>

namespace hosts {
namespace {

// 320 x 200 in the byte order of a canvas's ImageData: R, G, B, A.
void snapshotToRgba(const uint8_t* pixels, const uint8_t* dac, uint32_t* out, uint32_t& border) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = 0xFF000000u | (uint32_t{widen(dac[3 * i + 2])} << 16) | (uint32_t{widen(dac[3 * i + 1])} << 8) |
                 widen(dac[3 * i]);
  }
  for (int i = 0; i < frameWidth * frameHeight; ++i) out[i] = colours[pixels[i]];
  border = colours[0];  // the overscan border shows DAC entry 0
}

}  // namespace

void WebCanvas::present() {
  double cssWidth = 0, cssHeight = 0;
  if (emscripten_get_element_css_size("#screen", &cssWidth, &cssHeight) != EMSCRIPTEN_RESULT_SUCCESS) return;
  const double ratio = emscripten_get_device_pixel_ratio();
  const int areaWidth = std::max(1, static_cast<int>(cssWidth * ratio + 0.5));
  const int areaHeight = std::max(1, static_cast<int>(cssHeight * ratio + 0.5));
  if (areaWidth != areaWidth_ || areaHeight != areaHeight_) {
    areaWidth_ = areaWidth;
    areaHeight_ = areaHeight;
    const MonitorLayout fitted = fitMonitor(areaWidth, areaHeight);
    // At most two canvas pixels a CSS pixel each way: finer, the edges look
    // no sharper, and every pixel costs its share of the scaling and the copy.
    const auto most = [ratio](int devicePixels, int sourcePixels) {
      return std::max(1, static_cast<int>(2 * devicePixels / ratio) / sourcePixels);
    };
    const MonitorLayout layout =
        ratio > 1 ? wholeFactorMonitor(std::min(fitted.prescaleX, most(fitted.picture.w, frameWidth)),
                                       std::min(fitted.prescaleY, most(fitted.picture.h, frameHeight)))
                  : fitted;
    if (!scaler_ || !(layout.area == scaler_->layout().area)) {
      emscripten_set_canvas_element_size("#screen", layout.width, layout.height);
      scaler_ = std::make_unique<MonitorScaler>(layout);
      out_.assign(static_cast<size_t>(layout.width) * layout.height, 0xFF000000u);
      fresh_ = true;
    }
  }
  if (!fresh_) return;
  fresh_ = false;
  const MonitorLayout& layout = scaler_->layout();
  if (blank_) {
    std::fill(out_.begin(), out_.end(), 0xFF000000u);
  } else {
    uint32_t border = 0;
    snapshotToRgba(pixels_, dac_, rgba_, border);
    scaler_->draw(rgba_, border, out_.data(), static_cast<size_t>(layout.width));
  }
  EM_ASM(
      {
        const canvas = document.getElementById('screen');
        const image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, $0, $1 * $2 * 4), $1, $2);
        canvas.getContext('2d').putImageData(image, 0, 0);
      },
      out_.data(), layout.width, layout.height);
}

}  // namespace hosts
