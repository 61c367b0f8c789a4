#pragma once
// The video's frames drawn, converted and written to ffmpeg on threads of
// their own, several frames at once, in order: the run does not wait for
// them, and the drawing is not one core's.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/capture/video.h"

namespace hosts {

class FramePipeline {
 public:
  // Writes to `fd`; `shownAs` names the video in messages.
  FramePipeline(const VideoFormat& format, int fd, std::string shownAs);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // The next `count` frames show this scan-out (pixels and DAC are copied),
  // or with `pixels` null the black of a monitor without a picture.
  // OutputError once a write has failed.
  void send(const uint8_t* pixels, const uint8_t* dac, int64_t count);
  // Until everything sent is written; OutputError if a write failed.
  void drain();

 private:
  struct Job {
    std::vector<uint8_t> pixels, dac;
    bool black = false;
    int64_t count = 0;
    int64_t sequence = 0;
  };
  VideoFormat format_;
  int fd_;
  std::string shownAs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> waiting_;  // not yet taken by a worker
  std::vector<std::unique_ptr<Job>> spare_;
  int64_t sent_ = 0;     // jobs handed in
  int64_t written_ = 0;  // jobs written, in order
  bool stopping_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
  void work();
};

}  // namespace hosts
