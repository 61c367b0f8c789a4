#include "hosts/web/web_screenshot.h"

#include <emscripten.h>

#include <exception>
#include <vector>

#include "hosts/outputs/png_encode.h"
#include "hosts/screen/render.h"

namespace hosts {

void saveScreenshot(const uint8_t* pixels, const uint8_t* dac, bool blank, int64_t refresh) {
  FrameRenderer renderer(renderLayout(0));
  const MonitorLayout& layout = renderer.layout();
  const pc::Snapshot snapshot{refresh, 0, pixels, dac};
  const std::vector<uint32_t>& argb = blank ? renderer.black() : renderer.render(snapshot);
  std::vector<uint8_t> png;
  const PngWrite append = [](void* context, const uint8_t* data, size_t size) {
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), data,
                                                         data + size);
  };
  try {
    encodePngTo(append, &png, argb.data(), layout.width, layout.height);
  } catch (const std::exception& error) {
    EM_ASM({ Module.oldintroScreenshotFailed(UTF8ToString($0)); }, error.what());
    return;
  }
  EM_ASM({ Module.oldintroScreenshotTaken(HEAPU8.slice($0, $0 + $1), $2); }, png.data(), png.size(),
         static_cast<double>(refresh));
}

}  // namespace hosts
