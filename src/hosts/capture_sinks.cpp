/*
 * Writes a run's pictures and sound to disk as raw dumps, PNGs, WAV or video. Output files are
 * built under a temporary name through PendingFile and renamed by commit() once writing and
 * closing have succeeded; an exception on the way leaves the destructor to remove the partial
 * file. Callers feed frame() and samples(), then call finish() once, since destruction alone
 * discards the output. For video, frames go down a pipe to a running ffmpeg while sound collects
 * in a side WAV, and finish() evens out their lengths before a second ffmpeg joins them.
 */
#include "hosts/capture_sinks.h"

#include <fcntl.h>
#include <png.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hosts/frame_pixels.h"
#include "pc/clock.h"

extern char** environ;

namespace hosts {
namespace {

// Reads errno, so call it straight after the failing call, before anything else can change it.
std::string describeErrno(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// "dir/name.ext" -> "dir/name.partial-PID.ext": the extension stays, so that
// tools that pick a format by it still do.
std::string temporaryBeside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string tag = ".partial-" + std::to_string(::getpid());
  return (p.parent_path() / (p.stem().string() + tag + p.extension().string())).string();
}

// A pipe may accept fewer bytes than offered, so the loop advances by what was taken; a signal
// before any byte moved is simply retried.
void writeAll(int fd, const uint8_t* data, size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OutputError("cannot " + what + ": " + std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Runs a program with arguments (no shell), optionally with a pipe to its
// standard input; returns its pid.
int spawn(const std::vector<std::string>& argv, int* stdinPipe) {
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn has
  // returned.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (stdinPipe) {
    // Close-on-exec keeps the write end out of child processes. If a child inherited it, closing
    // ours would not give ffmpeg its end of input. The copy made on descriptor 0 does not carry
    // the flag, so it survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw OutputError(std::string("cannot start ffmpeg: ") + std::strerror(errno));
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the read end: were it kept, a write after ffmpeg's exit could fill the
  // pipe and block with nobody reading.
  if (stdinPipe) ::close(fds[0]);
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    if (stdinPipe) ::close(fds[1]);
    throw OutputError("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  if (stdinPipe) *stdinPipe = fds[1];
  return pid;
}

// Blocks until the child ends and reaps it. Only a normal exit with status 0 counts as success;
// death by a signal does not.
bool waitSucceeded(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// libpng reports errors by longjmp; nothing here lives across the jump.
// libpng's own handlers print; the failure is ours to report, with its cause.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

bool encodePng(std::FILE* out, const uint32_t* pixels, int width, int height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error jumps back here with 1, and this branch then
  // frees the structures.
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, out);
  png_set_compression_level(png, 1);
  // Rows repeat whole: "up" makes a repeated row zeros. Trying every filter
  // on every row took three times as long for the same size.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 0xFFRRGGBB in memory is B, G, R and a filler byte.
  png_set_bgr(png);
  // The file is declared RGB, so the fourth byte of each pixel in memory is dropped on writing.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + static_cast<size_t>(y) * width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

PendingFile::PendingFile(std::string path) : path_(std::move(path)), temporary_(temporaryBeside(path_)) {}

PendingFile::~PendingFile() {
  if (!committed_) std::remove(temporary_.c_str());
}

void PendingFile::commit() {
  // Both names share a directory, so the rename replaces an existing file in one step without
  // copying. The writer must have closed the file before this.
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) throw OutputError(describeErrno("write", path_));
  committed_ = true;
}

DumpSink::DumpSink(const std::string& path) : file_(path) {
  out_ = std::fopen(file_.temporaryPath().c_str(), "wb");
  if (!out_) throw OutputError(describeErrno("write", path));
}

// Runs before file_ is destroyed, so the stream is closed by the time the temporary file is
// removed.
DumpSink::~DumpSink() {
  if (out_) std::fclose(out_);
}

void DumpSink::frame(const pc::Snapshot& snapshot) {
  if (std::fwrite(snapshot.pixels, 1, pc::screenBytes, out_) != pc::screenBytes ||
      std::fwrite(snapshot.dac, 1, pc::dacBytes, out_) != pc::dacBytes) {
    throw OutputError(describeErrno("write", file_.path()));
  }
}

void DumpSink::finish() {
  // Closing flushes what stdio still buffers, so a full disk may show up only here. out_ is
  // cleared before the throw to keep the destructor from closing it twice.
  const bool ok = std::fclose(out_) == 0;
  out_ = nullptr;
  if (!ok) throw OutputError(describeErrno("write", file_.path()));
  file_.commit();
}

void writePng(const std::string& path, const uint32_t* pixels, int width, int height) {
  PendingFile file(path);
  std::FILE* out = std::fopen(file.temporaryPath().c_str(), "wb");
  if (!out) throw OutputError(describeErrno("write", path));
  // Cleared so that a failure with no system cause is reported as an encoding failure, not with a
  // stale reason.
  errno = 0;
  const bool ok = encodePng(out, pixels, width, height);
  const int cause = ok ? 0 : errno;  // a failed write inside libpng leaves the system's reason
  // Closed even after a failed encode; the cause was saved first because fclose may change errno.
  const bool closed = std::fclose(out) == 0;
  if (!ok || !closed) {
    const int reason = cause != 0 ? cause : errno;
    throw OutputError("cannot write " + path + ": " + (reason != 0 ? std::strerror(reason) : "PNG encoding failed"));
  }
  file.commit();
}

PngSink::PngSink(std::string directory, const MonitorLayout& layout)
    : directory_(std::move(directory)), renderer_(layout) {
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) throw OutputError("cannot create " + directory_ + ": " + error.message());
  // An existing directory is no error to create_directories, so write permission is tested
  // separately, before any frame is drawn.
  if (::access(directory_.c_str(), W_OK) != 0) throw OutputError(describeErrno("write into", directory_));
}

void PngSink::frame(const pc::Snapshot& snapshot) {
  char name[32];
  // Six digits keep names in refresh order up to 999999; larger numbers just grow longer, and even
  // the longest 64-bit value fits in 32 bytes.
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(snapshot.refresh));
  const MonitorLayout& l = renderer_.layout();
  writePng((std::filesystem::path(directory_) / name).string(), renderer_.render(snapshot).data(), l.width, l.height);
}

WavSink::WavSink(const std::string& path, const std::string& shownAs)
    : file_(path), shownAs_(shownAs.empty() ? path : shownAs) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(pc::chipRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // Open the file ourselves so that a failure reports the system's reason.
  const int fd = ::open(file_.temporaryPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw OutputError(describeErrno("write", shownAs_));
  // SF_TRUE hands the descriptor to libsndfile, so sf_close closes it too.
  sndfile_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!sndfile_) throw OutputError("cannot write " + shownAs_ + ": " + sf_strerror(nullptr));
}

WavSink::~WavSink() {
  if (sndfile_) sf_close(static_cast<SNDFILE*>(sndfile_));
}

void WavSink::samples(const int16_t* data, size_t count) {
  if (sf_write_short(static_cast<SNDFILE*>(sndfile_), data, static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    throw OutputError("cannot write " + shownAs_ + ": " + sf_strerror(static_cast<SNDFILE*>(sndfile_)));
  }
}

void WavSink::finish() {
  // Closing completes the WAV header with the final length. The handle is gone afterwards whatever
  // the result, so the error text comes from the returned number.
  const int rc = sf_close(static_cast<SNDFILE*>(sndfile_));
  sndfile_ = nullptr;
  if (rc != 0) throw OutputError("cannot write " + shownAs_ + ": " + sf_error_number(rc));
  file_.commit();
}

VideoSink::VideoSink(const std::string& path, const VideoFormat& format)
    : file_(path),
      format_(format),
      renderer_(format.layout),
      pacer_(format.sixtyHz),
      heldPixels_(pc::screenBytes),
      heldDac_(pc::dacBytes) {
  const std::filesystem::path p(path);
  // For "dir/a.mp4" and process 12 this gives "dir/a-video.partial-12.mp4"; the sound gets
  // "dir/a-sound.partial-12.wav".
  videoOnly_ = temporaryBeside((p.parent_path() / (p.stem().string() + "-video" + p.extension().string())).string());
  soundPath_ = temporaryBeside((p.parent_path() / (p.stem().string() + "-sound.wav")).string());
  // Refuse at once when the final file cannot be written.
  const int probe = ::open(file_.temporaryPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (probe < 0) throw OutputError(describeErrno("write", path));
  ::close(probe);
  // WavSink adds a temporary name of its own, so soundPath_ exists only after sound_->finish().
  // Errors show the video's path, the one the user gave.
  sound_ = std::make_unique<WavSink>(soundPath_, path);
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  for (const std::string& a : encodeArguments(format_, "pipe:0", videoOnly_)) argv.push_back(a);
  encoderPid_ = spawn(argv, &encoderInput_);
}

VideoSink::~VideoSink() {
  // Waits for ffmpeg before removing its file, and ignores its result because a destructor must
  // not throw. After a successful finish() the encoder is already closed, and only the removal
  // remains.
  closeEncoder(false);
  std::remove(videoOnly_.c_str());
}

void VideoSink::closeEncoder(bool check) {
  // The pipe must close before the wait: ffmpeg reads until end of input, so the other order would
  // leave both processes waiting. Both fields return to -1, which makes a second call harmless.
  if (encoderInput_ >= 0) ::close(encoderInput_);
  encoderInput_ = -1;
  if (encoderPid_ > 0) {
    const bool ok = waitSucceeded(encoderPid_);
    encoderPid_ = -1;
    if (check && !ok) throw OutputError("cannot write " + file_.path() + ": ffmpeg failed to encode the frames");
  }
}

void VideoSink::sendFrame(const std::vector<uint32_t>& pixels) {
  writeAll(encoderInput_, reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size() * sizeof(uint32_t),
           "write " + file_.path() + " (ffmpeg stopped reading)");
  ++framesSent_;
}

void VideoSink::sendHeldUntil(int64_t frames) {
  if (framesSent_ >= frames || lastScanOut_ < 0) return;
  // The picture is drawn only when an output frame needs it, then reused for repeats. At 60 Hz
  // refresh 6 begins at 85.6 ms and refresh 7 at 99.9 ms; no frame starts between them (83.3, then
  // 100), so refresh 6 is never drawn.
  if (!heldDrawn_) {
    const pc::Snapshot held{0, lastScanOut_, heldPixels_.data(), heldDac_.data()};
    renderer_.render(held);
    heldDrawn_ = true;
  }
  while (framesSent_ < frames) sendFrame(renderer_.pixels());
}

void VideoSink::frame(const pc::Snapshot& snapshot) {
  if (firstScanOut_ < 0) firstScanOut_ = snapshot.time;
  // Frames due before this scan-out still show the previous one, so they must be sent before the
  // held bytes are overwritten.
  sendHeldUntil(pacer_.framesBefore(snapshot.time - firstScanOut_, snapshot.refresh));
  std::memcpy(heldPixels_.data(), snapshot.pixels, pc::screenBytes);
  std::memcpy(heldDac_.data(), snapshot.dac, pc::dacBytes);
  heldDrawn_ = false;
  lastScanOut_ = snapshot.time;
  lastRefresh_ = snapshot.refresh;
}

void VideoSink::samples(const int16_t* data, size_t count) {
  sound_->samples(data, count);
  samplesKept_ += static_cast<int64_t>(count);
}

void VideoSink::finish() {
  // With no scan-out at all, no frames or padding are added.
  if (lastScanOut_ >= 0) {
    // The last scan-out stands until its refresh ends; after it, while the
    // sound rings out, the monitor shows what the machine left: the last
    // picture when the run was cut short, nothing once the intro has left
    // mode 0x13. The sound then lasts exactly as long as the frames.
    const pc::Nanos end = pc::refreshStart(pc::refreshAt(lastScanOut_) + 1) - firstScanOut_;
    sendHeldUntil(pacer_.framesBefore(end, lastRefresh_ + 1));
    // The longer of picture and sound decides the frame count, so sound is not cut off.
    const int64_t frames = std::max(framesSent_, pacer_.framesFor(samplesKept_));
    if (pc::videoMode() == 0x13) {
      sendHeldUntil(frames);
    } else {
      heldDrawn_ = false;
      while (framesSent_ < frames) sendFrame(renderer_.black());
    }
    // If the frames last 1000 samples and 990 were kept, 10 zeros follow; the maximum with 0
    // prevents a negative size.
    const std::vector<int16_t> silence(static_cast<size_t>(std::max<int64_t>(0, pacer_.samplesFor(framesSent_) - samplesKept_)));
    sound_->samples(silence.data(), silence.size());
  }
  // Both inputs must be complete before the join: this ends the video file, and the next call
  // gives the WAV its name.
  closeEncoder(true);
  sound_->finish();
  // The video stream is copied, not encoded again. The -y is needed because the constructor's
  // probe already created the output file.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", videoOnly_,
                                   "-i", soundPath_, "-map", "0:v", "-map", "1:a", "-c:v", "copy"};
  for (const std::string& a : soundCodecArguments(format_)) argv.push_back(a);
  const std::string extension = std::filesystem::path(file_.path()).extension().string();
  // For the MP4 family, faststart moves the index to the front so that playback can begin before
  // the whole file is loaded.
  if (extension == ".mp4" || extension == ".mov" || extension == ".m4v") {
    for (const char* a : {"-movflags", "+faststart"}) argv.emplace_back(a);
  }
  argv.push_back(file_.temporaryPath());
  const bool ok = waitSucceeded(spawn(argv, nullptr));
  std::remove(soundPath_.c_str());
  if (!ok) throw OutputError("cannot write " + file_.path() + ": ffmpeg failed to add the sound");
  file_.commit();
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string rest = path;
  size_t start = 0;
  // The <= lets a trailing colon yield a last empty entry, which means the current directory:
  // "/bin:" tries "/bin/name", then "./name".
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const std::string dir = rest.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace hosts
