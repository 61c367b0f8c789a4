#include "hosts/outputs/png_file.h"

#include "hosts/outputs/png_encode.h"

namespace hosts {

void encodePng(Output& out, const uint32_t* pixels, int width, int height) {
  // A failed write comes back as the output's own error, with the system's cause.
  const PngWrite write = [](void* context, const uint8_t* data, size_t size) {
    static_cast<Output*>(context)->write(data, size);
  };
  try {
    encodePngTo(write, &out, pixels, width, height);
  } catch (const PngError& error) {
    throw OutputError("cannot write " + out.shownAs() + ": " + error.what());
  }
}

void writePng(const std::string& path, const uint32_t* pixels, int width, int height) {
  Output out(path);
  encodePng(out, pixels, width, height);
  out.commit();
}

}  // namespace hosts
