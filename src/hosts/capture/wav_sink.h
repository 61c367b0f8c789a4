#pragma once
// --wav: the sound as 16-bit PCM, mono, at the chip's rate.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/capture/capture_output.h"
#include "hosts/outputs/output.h"

namespace hosts {

// The header of 16-bit mono PCM at the chip's rate for `dataBytes` of
// samples: 44 bytes; past what RIFF's 32 bits hold (4 GB, 12 hours), RF64's
// 80, the sizes in a ds64 chunk; for wavStreamed, 44 bytes whose sizes say
// "as long as the stream lasts".
// `riffMost` is the largest RIFF size, less only in tests.
constexpr uint64_t wavStreamed = UINT64_MAX;
constexpr size_t wavHeaderBytes = 44;
constexpr uint64_t wavRiffMost = 0xFFFFFFFFu;
std::vector<uint8_t> wavHeader(uint64_t dataBytes, uint64_t riffMost = wavRiffMost);

// Where the output cannot go back (a pipe, a file opened to append), the
// header's sizes say "as long as the stream lasts".
class WavSink final : public pc::SoundSink, public CaptureOutput {
 public:
  explicit WavSink(const std::string& path) : WavSink(std::make_unique<Output>(path)) {}
  explicit WavSink(std::unique_ptr<Output> out, uint64_t riffMost = wavRiffMost);
  void samples(const int16_t* data, size_t count) override;
  void attach(OfflineHost& host) override { host.addSoundSink(this); }
  void finish() override;
  void commit() override { out_->commit(); }
  const Output& output() const { return *out_; }

 private:
  std::unique_ptr<Output> out_;
  uint64_t riffMost_;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> bytes_;
};

extern const OutputKind wavOutput;

}  // namespace hosts
