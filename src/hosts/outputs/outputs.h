#pragma once
// Where the capture's bytes go, and what is undone when a run ends early.
//
// An output path is taken for what it names once its symbolic links are
// followed: a new or a regular file is written under a temporary name beside
// it and renamed over it when complete, so that it changes whole or not at
// all; a device, a fifo or a socket is written straight through, as is "-",
// standard output. Temporary files and the ffmpeg processes of a run are
// registered here, so that SIGINT, SIGTERM and SIGHUP remove and stop them.
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace hosts {

// A failure to write an output; the message names the file and the cause.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes all `size` bytes to `fd` (again after a signal); an OutputError
// names `shownAs` and the cause.
void writeFully(int fd, const uint8_t* data, size_t size, const std::string& shownAs);

// Refuses (std::invalid_argument) two options whose paths are one file: the
// same device and inode when it exists, the same resolved path when not; a
// character device (/dev/null) takes any number. Each pair is an option and
// its path ("" when not given); "-" is standard output. The option named
// `framesOption` is a directory of frames, NNNNNN.png: another output must
// not be one of them.
void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                          const std::string& framesOption = "");

// Whether a file name is one of a frames directory's: six digits or more, .png.
bool isFrameName(const std::string& name);

// A file of this run's own, DIR/STEM.partial-PID-N.EXT, created new (the stem
// cut short, so that a long name still fits); it is removed when destroyed
// and on a signal, unless put in place first. The first one made in a
// directory removes the temporaries there that processes now gone left
// behind (files of this user's own, never links).
class TemporaryFile {
 public:
  // `shownAs` names the output in error messages.
  TemporaryFile(const std::string& directory, const std::string& stem, const std::string& extension,
                const std::string& shownAs);
  // In the directory open as `directoryFd` (kept open by the caller), which
  // `directory` names.
  TemporaryFile(int directoryFd, const std::string& directory, const std::string& stem, const std::string& extension,
                const std::string& shownAs);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void close();
  void renameOver(const std::string& target);
  // Put in place as `name` beside it, which must not exist: a name that is
  // there (a file, a planted link) is refused, never replaced or followed.
  void placeAsNew(const std::string& name);

 private:
  std::string path_;
  std::string name_;  // relative to directoryFd_
  std::string shownAs_;
  int directoryFd_;
  int fd_ = -1;
  int slot_ = -1;
  bool removes_ = true;
  void create(const std::string& directory, const std::string& stem, const std::string& extension);
};

// Removes the temporaries of processes that no longer exist (see
// TemporaryFile) from the directory open as `directoryFd`, named
// `directory`: once a directory in a process.
void removeStaleTemporaries(int directoryFd, const std::string& directory);

// An output the user named, or a scratch file of the run; writes are
// buffered, and every failure throws OutputError naming it.
class Output {
 public:
  explicit Output(const std::string& path);
  // A scratch file in `directory`, removed when destroyed.
  static std::unique_ptr<Output> scratch(const std::string& directory, const std::string& stem,
                                         const std::string& extension, const std::string& shownAs);
  // A file made new as `name` in the directory open as `directoryFd`:
  // commit() refuses a name that has appeared there meanwhile.
  static std::unique_ptr<Output> createNew(int directoryFd, const std::string& directory, const std::string& name);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const void* data, size_t size);
  // Whether writeAt can go back, and the write there, counted from where
  // this output began.
  bool seekable() const { return seekable_; }
  void writeAt(uint64_t offset, const void* data, size_t size);
  void flush();
  // The first `replaced` bytes written become `data`, of another length: the
  // rest is copied behind it into a new temporary file (replaces() only).
  void replaceFront(size_t replaced, const void* data, size_t size);
  // Written in full: flushed and closed, a regular file renamed into place.
  void commit();

  // Written under a temporary name (a regular or new file, or scratch).
  bool replaces() const { return temporary_ != nullptr; }
  // The temporary name, for a program that writes the file itself.
  const std::string& temporaryPath() const;
  // Where a scratch file of this output goes: beside it, or for a stream the
  // system's temporary directory.
  std::string scratchDirectory() const;
  const std::string& shownAs() const { return shownAs_; }
  // The file a regular or new output replaces, its links followed.
  const std::string& target() const { return target_; }

 private:
  Output() = default;
  std::string shownAs_;
  std::string target_;  // the path once its links are followed
  std::unique_ptr<TemporaryFile> temporary_;
  bool scratch_ = false;
  std::string newName_;  // createNew's
  int fd_ = -1;
  bool ownsFd_ = false;
  bool seekable_ = false;
  off_t start_ = 0;
  std::vector<uint8_t> buffer_;
  void writeOut(const uint8_t* data, size_t size);
  [[noreturn]] void fail() const;
};

// An ffmpeg run: no standard input (-nostdin, /dev/null), its standard output
// onto standard error, and with `withFrames` a pipe it reads as pipe:3.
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

// The directory a run writes its frames into, one new file at a time. The
// levels of it that are missing are made, and removed again when it ends
// empty; a second run is kept out (an exclusive lock on it) and so is a
// directory that already holds frames.
class FramesDirectory {
 public:
  explicit FramesDirectory(const std::string& path);
  ~FramesDirectory();
  FramesDirectory(const FramesDirectory&) = delete;
  FramesDirectory& operator=(const FramesDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::unique_ptr<Output> create(const std::string& name) { return Output::createNew(fd_, path_, name); }

 private:
  std::string path_;
  std::vector<std::string> made_;  // the levels this run made, outermost first
  int fd_ = -1;
  void removeMade();
};

// Frames in the first video stream of a file (ffprobe); -1 when unknown.
int64_t videoFrames(const std::string& path);

// SIGINT, SIGTERM and SIGHUP stop the ffmpeg processes, remove the temporary
// files, say so, and end the process by the same signal.
void installSignalCleanup();

// Holds those signals back while outputs are renamed into place, so that a
// run's outputs all change or none.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// From here on a signal reports the outputs as complete.
void noteOutputsInPlace();
// Frames written one file at a time into `directory`, which a stop leaves
// there: a signal says so.
void noteFramesDirectory(const std::string& directory);

// A progress line stands on standard error (a terminal) while `shown`: a
// signal's message takes its place rather than running on after it.
void noteProgressLine(bool shown);

// The path of an executable found on PATH, or "" if there is none.
std::string findOnPath(const std::string& name);

}  // namespace hosts
