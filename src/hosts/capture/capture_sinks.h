#pragma once
// Files an offline run writes, through hosts::Output: a file appears or
// changes only when complete, so a failed run leaves none. finish() completes
// an output; commit() puts it in place, quickly, with every other output.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/capture/frame_pipeline.h"
#include "hosts/capture/offline_host.h"
#include "hosts/capture/video.h"
#include "hosts/outputs/outputs.h"
#include "hosts/outputs/png_file.h"

namespace hosts {

// Every refresh: 64,000 framebuffer bytes, then 768 DAC bytes.
class DumpSink final : public FrameSink {
 public:
  explicit DumpSink(const std::string& path) : out_(path) {}
  void frame(const pc::Snapshot& snapshot) override;
  void finish() { out_.flush(); }
  void commit() { out_.commit(); }

 private:
  Output out_;
};

// One PNG a refresh, DIR/000000.png on, the screen as the monitor showed it
// at the layout's size, each frame a new file (see FramesDirectory: two
// runs' frames never mix).
class PngSink final : public FrameSink {
 public:
  PngSink(const std::string& directory, const MonitorLayout& layout);
  void frame(const pc::Snapshot& snapshot) override;

 private:
  FramesDirectory directory_;
  FrameRenderer renderer_;
};

// The header of 16-bit mono PCM at the chip's rate for `dataBytes` of
// samples: 44 bytes; past what RIFF's 32 bits hold (4 GB, 12 hours), RF64's
// 80, the sizes in a ds64 chunk; for wavStreamed, 44 bytes whose sizes say
// "as long as the stream lasts".
// `riffMost` is the largest RIFF size, less only in tests.
constexpr uint64_t wavStreamed = UINT64_MAX;
constexpr size_t wavHeaderBytes = 44;
constexpr uint64_t wavRiffMost = 0xFFFFFFFFu;
std::vector<uint8_t> wavHeader(uint64_t dataBytes, uint64_t riffMost = wavRiffMost);

// The sound as 16-bit PCM, mono, at the chip's rate. Where the output cannot
// go back (a pipe), the header's sizes say "as long as the stream lasts".
class WavSink final : public pc::SoundSink {
 public:
  explicit WavSink(const std::string& path) : WavSink(std::make_unique<Output>(path)) {}
  explicit WavSink(std::unique_ptr<Output> out, uint64_t riffMost = wavRiffMost);
  void samples(const int16_t* data, size_t count) override;
  void finish();
  void commit() { out_->commit(); }
  const Output& output() const { return *out_; }

 private:
  std::unique_ptr<Output> out_;
  uint64_t riffMost_;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> bytes_;
};

// Video with sound through ffmpeg: frames are encoded while the run goes on,
// the sound is kept in a temporary WAV, and both are joined at the end.
// The finished video is checked before it replaces anything: it must hold
// every frame that was sent.
class VideoSink final : public FrameSink, public pc::SoundSink {
 public:
  VideoSink(const std::string& path, const VideoFormat& format);
  void frame(const pc::Snapshot& snapshot) override;
  void samples(const int16_t* data, size_t count) override;
  int64_t framesSent() const { return framesSent_; }
  void finish();
  void commit();

 private:
  std::unique_ptr<Output> out_;
  std::unique_ptr<TemporaryFile> videoOnly_;
  std::unique_ptr<TemporaryFile> muxed_;  // for an output that is not a file
  std::unique_ptr<WavSink> sound_;
  std::unique_ptr<Ffmpeg> encoder_;
  VideoFormat format_;
  std::unique_ptr<FramePipeline> frames_;
  FramePacer pacer_;
  // The latest scan-out, sent when a frame first shows it.
  std::vector<uint8_t> heldPixels_, heldDac_;
  pc::Nanos firstScanOut_ = -1;
  pc::Nanos lastScanOut_ = -1;
  int64_t lastRefresh_ = -1;
  int64_t framesSent_ = 0;
  int64_t samplesKept_ = 0;
  void sendHeldUntil(int64_t frames);
};

}  // namespace hosts
