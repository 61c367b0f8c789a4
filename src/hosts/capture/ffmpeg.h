#pragma once
// The ffmpeg and ffprobe processes that a video is made with.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hosts {

// An ffmpeg run: no standard input (-nostdin, /dev/null), its standard output
// onto standard error, and with `withFrames` a pipe it reads as pipe:3. A
// stop signal kills it (see signal_cleanup.h).
class Ffmpeg {
 public:
  Ffmpeg(const std::vector<std::string>& arguments, bool withFrames, const std::string& program = "ffmpeg");
  ~Ffmpeg();  // a run still going is killed
  Ffmpeg(const Ffmpeg&) = delete;
  Ffmpeg& operator=(const Ffmpeg&) = delete;
  int framesFd() const { return frames_; }
  // Closes the frames' pipe and waits; true when ffmpeg exited with 0.
  bool finish();
  // What it wrote on standard output, when started by `readOutput`.
  static std::string readOutput(const std::vector<std::string>& arguments, const std::string& program, bool& ok);

 private:
  pid_t pid_ = -1;
  int frames_ = -1;
  int output_ = -1;
  int slot_ = -1;
  Ffmpeg() = default;
  void start(const std::vector<std::string>& arguments, bool withFrames, bool captureOutput, const std::string& program);
};

// Frames in the first video stream of a file (ffprobe); -1 when unknown.
int64_t videoFrames(const std::string& path);

// The path of an executable found on PATH, or "" if there is none.
std::string findOnPath(const std::string& name);

}  // namespace hosts
