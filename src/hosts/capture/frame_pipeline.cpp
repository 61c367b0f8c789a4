#include "hosts/capture/frame_pipeline.h"

#include <algorithm>
#include <cstring>

#include "hosts/outputs/output.h"
#include "hosts/outputs/signal_cleanup.h"

namespace hosts {
namespace {

// Drawing and converting a frame takes a few milliseconds; three at once
// keep ahead of the encoder without taking its cores.
constexpr int workerCount = 3;
// Frames waiting beyond those being drawn: each is a copy of a scan-out.
constexpr size_t mostWaiting = 8;

}  // namespace

FramePipeline::FramePipeline(const VideoFormat& format, int fd, std::string shownAs)
    : format_(format), fd_(fd), shownAs_(std::move(shownAs)) {
  // The workers start with the stop signals blocked: a stop is handled on the
  // capture's own thread, never beside its release of a temporary's name.
  SignalsHeld held;
  for (int i = 0; i < workerCount; ++i) workers_.emplace_back([this] { work(); });
}

FramePipeline::~FramePipeline() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void FramePipeline::send(const uint8_t* pixels, const uint8_t* dac, int64_t count) {
  if (count <= 0) return;
  std::unique_lock<std::mutex> guard(lock_);
  // Blocks the caller while eight jobs wait, which bounds memory; a failure also ends the wait, so
  // that the throw below is reached.
  changed_.wait(guard, [&] { return waiting_.size() < mostWaiting || !error_.empty(); });
  if (!error_.empty()) throw OutputError(error_);
  std::unique_ptr<Job> job;
  if (!spare_.empty()) {
    job = std::move(spare_.back());
    spare_.pop_back();
  } else {
    job = std::make_unique<Job>();
  }
  // A spare job keeps its old pixels, so this flag alone tells work() whether to draw them.
  job->black = pixels == nullptr;
  if (pixels) {
    job->pixels.assign(pixels, pixels + pc::screenBytes);
    job->dac.assign(dac, dac + pc::dacBytes);
  }
  job->count = count;
  job->sequence = sent_++;
  waiting_.push_back(std::move(job));
  changed_.notify_all();
}

void FramePipeline::drain() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return written_ == sent_ || !error_.empty(); });
  if (!error_.empty()) throw OutputError(error_);
}

void FramePipeline::work() {
  FrameRenderer renderer(format_.layout);
  FrameConverter converter(format_);
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    const std::vector<uint32_t>& argb =
        job->black ? renderer.black()
                   : renderer.render(pc::Snapshot{0, 0, job->pixels.data(), job->dac.data()});
    const std::vector<uint8_t>& bytes = converter.convert(argb);
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return written_ == job->sequence || stopping_; });
    if (stopping_ && written_ != job->sequence) return;
    // The turn is this job's alone: no other worker writes until it is done.
    guard.unlock();
    std::string error;
    try {
      // A picture held for 3 frames is drawn once and written 3 times, yet counts as one job in
      // written_.
      for (int64_t n = 0; n < job->count; ++n) writeFully(fd_, bytes.data(), bytes.size(), shownAs_);
    } catch (const OutputError&) {
      error = "cannot write " + shownAs_ + ": ffmpeg stopped reading the frames";
    }
    guard.lock();
    if (!error.empty() && error_.empty()) error_ = error;
    // Moves on even after a failure, or the worker holding the next job would wait for its turn
    // until the destructor runs.
    ++written_;
    spare_.push_back(std::move(job));
    changed_.notify_all();
  }
}

}  // namespace hosts
