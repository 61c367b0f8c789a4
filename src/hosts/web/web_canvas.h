#pragma once
// The page's canvas: the latest scan-out drawn through the monitor layout at
// the canvas's device-pixel size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "hosts/screen/frame_pixels.h"
#include "hosts/screen/monitor.h"
#include "pc/machine.h"

namespace hosts {

// The canvas at its device-pixel size, drawn through the monitor layout.
class WebCanvas {
 public:
  void setFrame(const uint8_t* pixels, const uint8_t* dac) {
    std::memcpy(pixels_, pixels, pc::screenBytes);
    std::memcpy(dac_, dac, pc::dacBytes);
    fresh_ = true;
    blank_ = false;
  }
  void setBlank() {
    blank_ = true;
    fresh_ = true;
  }

  // Draws when there is a new frame or the canvas changed size. The page
  // gives the canvas the 4:3 area. On a dense screen its pixels are the
  // picture repeated by the whole factors that fit the area's device pixels
  // (up to two canvas pixels a CSS pixel), and the browser's filtered scaling
  // finishes the rest: sharp bilinear at a cost that follows the picture's
  // CSS size, not the screen's density. At one
  // device pixel a CSS pixel the scaler draws every device pixel itself: a
  // browser that composites in software (no GPU) scales dearer than it blends.
  void present();

  // The frame last set, as the machine scanned it out (for the screenshot).
  const uint8_t* pixels() const { return pixels_; }
  const uint8_t* dac() const { return dac_; }
  bool blank() const { return blank_; }

 private:
  uint8_t pixels_[pc::screenBytes] = {};
  uint8_t dac_[pc::dacBytes] = {};
  uint32_t rgba_[frameWidth * frameHeight] = {};
  bool fresh_ = false;
  bool blank_ = true;
  int areaWidth_ = -1;
  int areaHeight_ = -1;
  std::unique_ptr<MonitorScaler> scaler_;
  std::vector<uint32_t> out_;
};

}  // namespace hosts
