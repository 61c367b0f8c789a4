/*
 * Writes each refresh as one record, pixels before colours, with nothing between records, so
 * refresh n, counted from 0, begins at byte 64,768 n.
 */
#include "hosts/capture/dump_sink.h"

namespace hosts {

const OutputKind dumpOutput{"--dump", nullptr, false, {},
                            [](const std::string& path, const OutputSettings&) -> std::unique_ptr<CaptureOutput> {
                              return std::make_unique<DumpSink>(path);
                            }};

void DumpSink::frame(const pc::Snapshot& snapshot) {
  out_.write(snapshot.pixels, pc::screenBytes);
  out_.write(snapshot.dac, pc::dacBytes);
}

}  // namespace hosts
