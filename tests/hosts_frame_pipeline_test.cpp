// The video's frames drawn on threads and written in the order they were
// sent, each as often as its count says, whatever worker finishes first.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "hosts/capture/frame_pipeline.h"
#include "hosts/outputs/output.h"

namespace {

hosts::VideoFormat smallVideo() {
  hosts::VideoFormat format;
  format.lossless = true;  // bgr0: the rendered pixels as they are
  format.layout = hosts::renderLayout(1);
  return format;
}

// A scan-out all of one colour index, that index's DAC entry a colour of its own.
struct Screen {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(pc::screenBytes);
  std::vector<uint8_t> dac = std::vector<uint8_t>(pc::dacBytes);
  explicit Screen(int n) {
    std::memset(pixels.data(), n, pixels.size());
    dac[3 * n] = static_cast<uint8_t>(n % 64);
    dac[3 * n + 1] = static_cast<uint8_t>(63 - n % 64);
    dac[3 * n + 2] = static_cast<uint8_t>(n * 7 % 64);
    pixels[n * 321] = static_cast<uint8_t>(n + 1);  // a pixel apart, so that no two frames are alike
  }
};

std::vector<uint8_t> frameOf(const Screen* screen) {
  const hosts::VideoFormat format = smallVideo();
  hosts::FrameRenderer renderer(format.layout);
  hosts::FrameConverter converter(format);
  return converter.convert(screen ? renderer.render(pc::Snapshot{0, 0, screen->pixels.data(), screen->dac.data()})
                                  : renderer.black());
}

std::vector<uint8_t> contents(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

TEST(FramePipeline, FramesArriveInOrderEachRepeatedItsCountAndDrainWaitsForThemAll) {
  const int fd = ::memfd_create("video", 0);
  ASSERT_GE(fd, 0);
  // More frames than the workers and the queue hold at once, of every count.
  std::vector<Screen> screens;
  for (int n = 0; n < 24; ++n) screens.emplace_back(n);
  std::vector<uint8_t> expected;
  {
    hosts::FramePipeline pipeline(smallVideo(), fd, "video.mkv");
    for (int n = 0; n < 24; ++n) {
      const int64_t count = n % 4;  // 0 sends nothing
      const Screen* screen = n % 5 == 4 ? nullptr : &screens[n];
      pipeline.send(screen ? screen->pixels.data() : nullptr, screen ? screen->dac.data() : nullptr, count);
      // The pipeline keeps its own copy: the scan-out changes as soon as it is sent.
      if (screen) std::memset(screens[n].pixels.data(), 255, 100);
      const Screen original(n);
      const std::vector<uint8_t> frame = frameOf(screen ? &original : nullptr);
      for (int64_t i = 0; i < count; ++i) expected.insert(expected.end(), frame.begin(), frame.end());
    }
    pipeline.drain();
    const std::vector<uint8_t> written = contents(fd);
    ASSERT_EQ(written.size(), expected.size());
    const size_t frameBytes = frameOf(nullptr).size();
    for (size_t at = 0; at < written.size(); at += frameBytes) {
      ASSERT_EQ(std::memcmp(written.data() + at, expected.data() + at, frameBytes), 0) << "frame " << at / frameBytes;
    }
  }
  ::close(fd);
}

// The stop signals blocked in a thread's mask, from /proc: "SigBlk:" in hex.
std::pair<bool, bool> stopSignalsBlocked(const std::string& status) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const auto blocked = [&](int s) { return (mask >> (s - 1)) & 1; };
    return {true, blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGHUP)};
  }
  return {false, false};
}

TEST(FramePipeline, AStopSignalIsNeverTakenByAWorker) {
  // A stop's handler unlinks the temporaries by their names, which the
  // capture's own thread lets go (and frees) with the signals held: the
  // handler must run on that thread, never on a worker beside it.
  const int fd = ::memfd_create("video", 0);
  ASSERT_GE(fd, 0);
  {
    hosts::FramePipeline pipeline(smallVideo(), fd, "video.mkv");
    const std::string self = std::to_string(::gettid());
    int workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const auto [read, blocked] = stopSignalsBlocked(task.path() / "status");
      ASSERT_TRUE(read) << task.path();
      if (task.path().filename() == self) {
        EXPECT_FALSE(blocked) << "the capture's own thread takes them";
      } else {
        EXPECT_TRUE(blocked) << "thread " << task.path().filename();
        ++workers;
      }
    }
    EXPECT_GT(workers, 0);
  }
  ::close(fd);
}

TEST(FramePipeline, AReaderThatLeavesFailsTheRunWithACauseAndLaterFramesToo) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const Screen screen(3);
  hosts::FramePipeline pipeline(smallVideo(), fds[1], "out.mp4");
  pipeline.send(screen.pixels.data(), screen.dac.data(), 2);
  try {
    pipeline.drain();
    FAIL() << "drain took a failed write";
  } catch (const hosts::OutputError& e) {
    EXPECT_STREQ(e.what(), "cannot write out.mp4: ffmpeg stopped reading the frames");
  }
  EXPECT_THROW(pipeline.send(screen.pixels.data(), screen.dac.data(), 1), hosts::OutputError);
  EXPECT_THROW(pipeline.drain(), hosts::OutputError);
  ::close(fds[1]);
}

}  // namespace
