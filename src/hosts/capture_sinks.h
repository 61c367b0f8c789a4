#pragma once
// Files an offline run writes. Each appears only when complete: it is written
// beside its final name and renamed at the end, so a failed run leaves none.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/offline_host.h"
#include "hosts/renders.h"

namespace hosts {

// A failure to write an output; the message names the file and the cause.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file written under a temporary name beside `path` and renamed by commit().
// Destroyed uncommitted, it removes the temporary file.
class PendingFile {
 public:
  explicit PendingFile(std::string path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  const std::string& temporaryPath() const { return temporary_; }
  const std::string& path() const { return path_; }
  void commit();

 private:
  std::string path_;
  std::string temporary_;
  bool committed_ = false;
};

// Every refresh: 64,000 framebuffer bytes, then 768 DAC bytes.
class DumpSink final : public FrameSink {
 public:
  explicit DumpSink(const std::string& path);
  ~DumpSink() override;
  void frame(const pc::Snapshot& snapshot) override;
  void finish();

 private:
  PendingFile file_;
  std::FILE* out_ = nullptr;
};

// One PNG a refresh, DIR/000000.png on, the screen as the monitor showed it
// at the layout's size.
class PngSink final : public FrameSink {
 public:
  PngSink(std::string directory, const MonitorLayout& layout);
  void frame(const pc::Snapshot& snapshot) override;

 private:
  std::string directory_;
  FrameRenderer renderer_;
};

// Writes a picture of 0xFFRRGGBB pixels as an RGB PNG.
void writePng(const std::string& path, const uint32_t* pixels, int width, int height);

// The sound as 16-bit PCM, mono, at the chip's rate.
class WavSink final : public pc::SoundSink {
 public:
  // `shownAs` names the file in error messages, when the user knows it by
  // another name (the sound of a video).
  explicit WavSink(const std::string& path, const std::string& shownAs = "");
  ~WavSink() override;
  void samples(const int16_t* data, size_t count) override;
  void finish();

 private:
  PendingFile file_;
  void* sndfile_ = nullptr;
  std::string shownAs_;
};

// Video with sound through ffmpeg: frames are encoded while the run goes on,
// the sound is kept in a temporary WAV, and both are joined at the end.
class VideoSink final : public FrameSink, public pc::SoundSink {
 public:
  VideoSink(const std::string& path, const VideoFormat& format);
  ~VideoSink() override;
  void frame(const pc::Snapshot& snapshot) override;
  void samples(const int16_t* data, size_t count) override;
  void finish();

 private:
  PendingFile file_;
  std::string videoOnly_;
  std::unique_ptr<WavSink> sound_;
  std::string soundPath_;
  VideoFormat format_;
  int encoderPid_ = -1;
  int encoderInput_ = -1;
  FrameRenderer renderer_;
  FramePacer pacer_;
  // The latest scan-out, drawn when a frame first shows it.
  std::vector<uint8_t> heldPixels_, heldDac_;
  bool heldDrawn_ = false;
  pc::Nanos firstScanOut_ = -1;
  pc::Nanos lastScanOut_ = -1;
  int64_t lastRefresh_ = -1;
  int64_t framesSent_ = 0;
  int64_t samplesKept_ = 0;
  void closeEncoder(bool check);
  void sendFrame(const std::vector<uint32_t>& pixels);
  void sendHeldUntil(int64_t frames);
};

// The path of an executable found on PATH, or "" if there is none.
std::string findOnPath(const std::string& name);

}  // namespace hosts
