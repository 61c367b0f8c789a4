#pragma once
// --video: video with sound through ffmpeg. Frames are encoded while the run
// goes on, the sound is kept in a temporary WAV, and both are joined at the
// end. The finished video is checked before it replaces anything: it must
// hold every frame that was sent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/capture/capture_output.h"
#include "hosts/capture/ffmpeg.h"
#include "hosts/capture/frame_pipeline.h"
#include "hosts/capture/video.h"
#include "hosts/capture/wav_sink.h"
#include "hosts/outputs/output.h"

namespace hosts {

class VideoSink final : public FrameSink, public pc::SoundSink, public CaptureOutput {
 public:
  VideoSink(const std::string& path, const VideoFormat& format);
  void frame(const pc::Snapshot& snapshot) override;
  void samples(const int16_t* data, size_t count) override;
  void attach(OfflineHost& host) override {
    host.addFrameSink(this);
    host.addSoundSink(this);
  }
  int64_t framesSent() const { return framesSent_; }
  void finish() override;
  void commit() override;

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

extern const OutputKind videoOutput;

}  // namespace hosts
