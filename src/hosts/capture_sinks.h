#pragma once
// Files an offline run writes. Each appears only when complete: it is written
// beside its final name and renamed at the end, so a failed run leaves none.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/offline_host.h"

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

// One PNG a refresh, DIR/000000.png on, 320*scale x 240*scale.
class PngSink final : public FrameSink {
 public:
  PngSink(std::string directory, int scale);
  void frame(const pc::Snapshot& snapshot) override;

 private:
  std::string directory_;
  int scale_;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> scaled_;
};

// Writes a 4:3 RGB picture of the snapshot, `scale` x 320 pixels wide.
void writePng(const std::string& path, const pc::Snapshot& snapshot, int scale);
void scaleToAspect(const uint8_t* rgb, int scale, std::vector<uint8_t>& out);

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
  VideoSink(const std::string& path, int scale);
  ~VideoSink() override;
  void frame(const pc::Snapshot& snapshot) override;
  void samples(const int16_t* data, size_t count) override;
  void finish();

 private:
  PendingFile file_;
  std::string videoOnly_;
  std::unique_ptr<WavSink> sound_;
  std::string soundPath_;
  int scale_;
  int encoderPid_ = -1;
  int encoderInput_ = -1;
  std::vector<uint8_t> rgb_;
  std::vector<uint8_t> scaled_;
  void closeEncoder(bool check);
};

// The path of an executable found on PATH, or "" if there is none.
std::string findOnPath(const std::string& name);

}  // namespace hosts
