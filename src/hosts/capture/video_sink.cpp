#include "hosts/capture/video_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pc/clock.h"
#include "pc/quoting.h"

namespace hosts {

const OutputKind videoOutput{
    "--video", "needs a file, whose extension picks the format", false, {"ffmpeg", "ffprobe"},
    [](const std::string& path, const OutputSettings& settings) -> std::unique_ptr<CaptureOutput> {
      VideoFormat format{settings.sixtyHz, settings.lossless, settings.sharing};
      format.layout = settings.scale > 0 ? settings.layout : defaultVideoLayout(format);
      return std::make_unique<VideoSink>(path, format);
    }};

VideoSink::VideoSink(const std::string& path, const VideoFormat& format)
    : out_(std::make_unique<Output>(path)),
      format_(format),
      pacer_(format.sixtyHz),
      heldPixels_(pc::screenBytes),
      heldDac_(pc::dacBytes) {
  const std::filesystem::path p(path);
  const std::string directory = out_->scratchDirectory();
  const std::string stem = p.stem().string();
  // ffmpeg picks the format by the extension; a device has none, and gets MP4.
  if (p.extension().empty() && out_->replaces()) {
    throw OutputError("cannot write " + pc::escaped(path) + ": a video file needs an extension that names its format (.mp4, "
                      ".mkv, ...)");
  }
  const std::string extension = p.extension().empty() ? ".mp4" : p.extension().string();
  // A device's or fifo's scratch files are elsewhere: a failure there names where.
  const std::string scratchShownAs =
      out_->replaces() ? pc::escaped(path) : pc::escaped(path) + " (through files in " + pc::escaped(directory) + ")";
  videoOnly_ = std::make_unique<TemporaryFile>(directory, stem + "-video", extension, scratchShownAs);
  videoOnly_->close();
  if (!out_->replaces()) {
    muxed_ = std::make_unique<TemporaryFile>(directory, stem, extension, scratchShownAs);
    muxed_->close();
  }
  sound_ = std::make_unique<WavSink>(Output::scratch(directory, stem + "-sound", ".wav", scratchShownAs));
  std::vector<std::string> argv = {"-hide_banner", "-loglevel", "error", "-y"};
  for (const std::string& a : encodeArguments(format_, "pipe:3", videoOnly_->path())) argv.push_back(a);
  encoder_ = std::make_unique<Ffmpeg>(argv, true);
  // A frame is megabytes: a wider pipe takes it in fewer turns (a request
  // past the system's limit leaves the default).
  (void)::fcntl(encoder_->framesFd(), F_SETPIPE_SZ, 1 << 20);
  frames_ = std::make_unique<FramePipeline>(format_, encoder_->framesFd(), out_->shownAs());
}

void VideoSink::sendHeldUntil(int64_t frames) {
  if (framesSent_ >= frames || lastScanOut_ < 0) return;
  frames_->send(heldPixels_.data(), heldDac_.data(), frames - framesSent_);
  framesSent_ = frames;
}

void VideoSink::frame(const pc::Snapshot& snapshot) {
  if (firstScanOut_ < 0) firstScanOut_ = snapshot.time;
  sendHeldUntil(pacer_.framesBefore(snapshot.time - firstScanOut_, snapshot.refresh));
  std::memcpy(heldPixels_.data(), snapshot.pixels, pc::screenBytes);
  std::memcpy(heldDac_.data(), snapshot.dac, pc::dacBytes);
  lastScanOut_ = snapshot.time;
  lastRefresh_ = snapshot.refresh;
}

void VideoSink::samples(const int16_t* data, size_t count) {
  sound_->samples(data, count);
  samplesKept_ += static_cast<int64_t>(count);
}

void VideoSink::finish() {
  const std::string& name = out_->shownAs();
  if (lastScanOut_ >= 0) {
    // The last scan-out stands until its refresh ends; after it, while the
    // sound rings out, the monitor shows what the machine left: the last
    // picture when the run was cut short, nothing once the intro has left
    // mode 0x13. The sound then lasts exactly as long as the frames.
    const pc::Nanos end = pc::refreshStart(pc::refreshAt(lastScanOut_) + 1) - firstScanOut_;
    sendHeldUntil(pacer_.framesBefore(end, lastRefresh_ + 1));
    const int64_t frames = std::max(framesSent_, pacer_.framesFor(samplesKept_));
    if (pc::videoMode() == 0x13) {
      sendHeldUntil(frames);
    } else if (framesSent_ < frames) {
      frames_->send(nullptr, nullptr, frames - framesSent_);
      framesSent_ = frames;
    }
    const std::vector<int16_t> silence(
        static_cast<size_t>(std::max<int64_t>(0, pacer_.samplesFor(framesSent_) - samplesKept_)));
    sound_->samples(silence.data(), silence.size());
  }
  frames_->drain();
  frames_.reset();
  if (!encoder_->finish()) throw OutputError("cannot write " + name + ": ffmpeg failed to encode the frames");
  sound_->finish();
  sound_->commit();
  const std::string muxed = muxed_ ? muxed_->path() : out_->temporaryPath();
  std::vector<std::string> argv = {"-hide_banner", "-loglevel", "error", "-y", "-i", videoOnly_->path(), "-i",
                                   sound_->output().temporaryPath(), "-map", "0:v", "-map", "1:a", "-c:v", "copy"};
  for (const std::string& a : soundCodecArguments(format_)) argv.push_back(a);
  std::string extension = std::filesystem::path(muxed).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".mp4" || extension == ".mov" || extension == ".m4v") {
    for (const char* a : {"-movflags", "+faststart"}) argv.emplace_back(a);
  }
  argv.push_back(muxed);
  Ffmpeg joiner(argv, false);
  if (!joiner.finish()) throw OutputError("cannot write " + name + ": ffmpeg failed to add the sound");
  // An ffmpeg that ends early without saying so must not pass for one that
  // encoded everything.
  const int64_t frames = videoFrames(muxed);
  if (frames < 0) throw OutputError("cannot write " + name + ": ffprobe could not count the frames ffmpeg wrote");
  if (frames != framesSent_) {
    throw OutputError("cannot write " + name + ": ffmpeg wrote " + std::to_string(frames) + " of the " +
                      std::to_string(framesSent_) + " frames");
  }
  if (muxed_) {
    // Straight through to a device or fifo, which cannot take the file's
    // rename.
    const int in = ::open(muxed.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw OutputError("cannot write " + name + ": " + std::strerror(errno));
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(in);
        throw OutputError("cannot write " + name + ": cannot read back " + pc::escaped(muxed) + ": " + std::strerror(error));
      }
      if (n == 0) break;
      try {
        out_->write(chunk.data(), static_cast<size_t>(n));
      } catch (...) {
        ::close(in);
        throw;
      }
    }
    ::close(in);
    out_->flush();
  }
}

void VideoSink::commit() { out_->commit(); }

}  // namespace hosts
