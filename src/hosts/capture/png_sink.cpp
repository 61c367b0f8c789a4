/*
 * Draws each scan-out at the layout's size and encodes it into a PNG of its own, committed before
 * frame() returns, so no finished picture waits in memory.
 */
#include "hosts/capture/png_sink.h"

#include <cstdio>

#include "hosts/outputs/png_file.h"
#include "hosts/outputs/signal_cleanup.h"

namespace hosts {

const OutputKind pngOutput{"--png", "needs a directory", true, {},
                           [](const std::string& path, const OutputSettings& settings) -> std::unique_ptr<CaptureOutput> {
                             return std::make_unique<PngSink>(path, settings.layout);
                           }};

PngSink::PngSink(const std::string& directory, const MonitorLayout& layout)
    : directory_(directory), renderer_(layout) {
  // Reached only once directory_ is locked and found without frames; a refused directory throws
  // before it is noted.
  noteFramesDirectory(directory);
}

void PngSink::frame(const pc::Snapshot& snapshot) {
  char name[32];
  // Refresh 42 gives 000042.png, so names sort in order up to 999999; longer numbers widen the
  // name and still fit.
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(snapshot.refresh));
  const MonitorLayout& l = renderer_.layout();
  const std::unique_ptr<Output> out = directory_.create(name);
  encodePng(*out, renderer_.render(snapshot).data(), l.width, l.height);
  out->commit();
}

}  // namespace hosts
