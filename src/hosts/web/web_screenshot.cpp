/*
 * Turns a picture of palette indices and its DAC, or a black frame, into a PNG held in memory,
 * rendered in layout 0.
 */
#include "hosts/web/web_screenshot.h"

#include "hosts/outputs/png_encode.h"
#include "hosts/screen/render.h"

namespace hosts {

std::vector<uint8_t> screenshotPng(const uint8_t* pixels, const uint8_t* dac, bool blank) {
  FrameRenderer renderer(renderLayout(0));
  const MonitorLayout& layout = renderer.layout();
  const pc::Snapshot snapshot{0, 0, pixels, dac};
  const std::vector<uint32_t>& argb = blank ? renderer.black() : renderer.render(snapshot);
  std::vector<uint8_t> png;
  // The encoder's output is appended piece by piece, with the vector passed as the context
  // pointer.
  const PngWrite append = [](void* context, const uint8_t* data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
  };
  encodePngTo(append, &png, argb.data(), layout.width, layout.height);
  return png;
}

}  // namespace hosts
