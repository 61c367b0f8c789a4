#pragma once
// --dump: the machine's state every refresh, 64,000 framebuffer bytes, then
// 768 DAC bytes.
#include <string>

#include "hosts/capture/capture_output.h"
#include "hosts/outputs/output.h"

namespace hosts {

class DumpSink final : public FrameSink, public CaptureOutput {
 public:
  explicit DumpSink(const std::string& path) : out_(path) {}
  void frame(const pc::Snapshot& snapshot) override;
  void attach(OfflineHost& host) override { host.addFrameSink(this); }
  void finish() override { out_.flush(); }
  void commit() override { out_.commit(); }

 private:
  Output out_;
};

extern const OutputKind dumpOutput;

}  // namespace hosts
