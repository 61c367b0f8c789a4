#include "hosts/outputs/outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace hosts {
namespace {

namespace fs = std::filesystem;

// --- what a signal undoes -----------------------------------------------------
// Fixed slots that a signal handler can read: it may only use atomics and
// async-signal-safe calls (kill, waitpid, unlink, write).

constexpr int temporarySlots = 64;
constexpr int childSlots = 8;
std::atomic<char*> temporaries[temporarySlots];
std::atomic<pid_t> children[childSlots];
std::atomic<bool> outputsInPlace{false};
std::atomic<const char*> framesDirectory{nullptr};

int holdSlot(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  for (int i = 0; i < temporarySlots && copy; ++i) {
    char* empty = nullptr;
    if (temporaries[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);  // no room: its destructor still removes it, a signal does not
  return -1;
}

void releaseSlot(int slot) {
  if (slot >= 0) std::free(temporaries[slot].exchange(nullptr));
}

int holdChild(pid_t pid) {
  for (int i = 0; i < childSlots; ++i) {
    pid_t none = 0;
    if (children[i].compare_exchange_strong(none, pid)) return i;
  }
  return -1;
}

void releaseChild(int slot) {
  if (slot >= 0) children[slot].store(0);
}

std::atomic<bool> progressLine{false};

void say(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void onSignal(int number) {
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  }
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::waitpid(pid, nullptr, 0);
  }
  for (auto& temporary : temporaries) {
    if (char* path = temporary.load()) ::unlink(path);
  }
  const char* name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
  if (progressLine.load()) say("\r\033[K");
  say("oldintro-capture: stopped by ");
  say(name);
  if (outputsInPlace.load()) {
    say(" after the outputs were complete\n");
  } else {
    say(" before the outputs were complete; the files it was to replace are as they were");
    if (const char* directory = framesDirectory.load()) {
      say(", and the PNG frames written so far stay in ");
      say(directory);
    }
    say("\n");
  }
  // Ended by the signal itself, so that a shell sees 128 + its number and a
  // script around the capture stops too.
  ::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : stopSignals) sigaddset(&set, s);
  return set;
}

// --- paths ----------------------------------------------------------------------

std::string describe(const std::string& shownAs, int error) {
  return "cannot write " + shownAs + ": " + std::strerror(error);
}

struct Resolved {
  std::string path;  // symbolic links followed
  bool exists = false;
  struct stat status {};
};

Resolved followLinks(const std::string& path, const std::string& shownAs) {
  Resolved r{path};
  for (int hops = 0;; ++hops) {
    if (::lstat(r.path.c_str(), &r.status) != 0) {
      if (errno != ENOENT) throw OutputError(describe(shownAs, errno));
      return r;
    }
    if (!S_ISLNK(r.status.st_mode)) {
      r.exists = true;
      return r;
    }
    if (hops == 40) throw OutputError(describe(shownAs, ELOOP));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(r.path.c_str(), target, sizeof target - 1);
    if (n < 0) throw OutputError(describe(shownAs, errno));
    target[n] = '\0';
    const fs::path next(target);
    r.path = next.is_absolute() ? next.string() : (fs::path(r.path).parent_path() / next).string();
  }
}

// What makes two paths one file.
std::string identity(const std::string& path) {
  struct stat st;
  if (path == "-") {
    return ::fstat(1, &st) == 0 ? "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "-";
  }
  if (::stat(path.c_str(), &st) == 0) return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::string target = path;
  try {
    target = followLinks(path, path).path;
  } catch (const OutputError&) {
  }
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  if (error) return "path " + target;
  const fs::path parent = fs::weakly_canonical(absolute.parent_path(), error);
  return "path " + ((error ? absolute.parent_path() : parent) / absolute.filename()).string();
}

void writeFully(int fd, const uint8_t* data, size_t size, const std::string& shownAs) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OutputError(describe(shownAs, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& [optionA, a] = outputs[i];
      const auto& [optionB, b] = outputs[j];
      if (a.empty() || b.empty() || identity(a) != identity(b)) continue;
      const std::string names = a == b ? "'" + a + "'" : "'" + a + "' and '" + b + "'";
      throw std::invalid_argument(optionA + " and " + optionB + " name the same file (" + names +
                                  "): each output needs its own");
    }
  }
}

// --- temporary files ----------------------------------------------------------

TemporaryFile::TemporaryFile(const std::string& directory, const std::string& stem, const std::string& extension,
                             const std::string& shownAs)
    : shownAs_(shownAs) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir(directory.empty() ? "." : directory);
  for (;;) {
    path_ = (dir / (stem + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension))
                .string();
    // Held back between the name's registration and the file's creation, a
    // signal cannot remove a file of that name that is someone else's.
    SignalsHeld held;
    slot_ = holdSlot(path_);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    const int error = errno;
    releaseSlot(slot_);
    slot_ = -1;
    if (error != EEXIST) {
      removes_ = false;
      throw OutputError(describe(shownAs_, error));
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!removes_) return;
  ::unlink(path_.c_str());
  SignalsHeld held;
  releaseSlot(slot_);
}

void TemporaryFile::close() {
  if (fd_ < 0) return;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) throw OutputError(describe(shownAs_, errno));
}

void TemporaryFile::renameOver(const std::string& target) {
  close();
  SignalsHeld held;
  if (::rename(path_.c_str(), target.c_str()) != 0) throw OutputError(describe(shownAs_, errno));
  releaseSlot(slot_);
  slot_ = -1;
  removes_ = false;
}

// --- outputs ------------------------------------------------------------------

namespace {
constexpr size_t bufferSize = 64 << 10;
}

Output::Output(const std::string& path) : shownAs_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd_ = 1;
  } else {
    const Resolved r = followLinks(path, shownAs_);
    target_ = r.path;
    if (r.exists && S_ISDIR(r.status.st_mode)) throw OutputError(describe(shownAs_, EISDIR));
    if (!r.exists || S_ISREG(r.status.st_mode)) {
      // A file the user may not write is not replaced behind its back.
      if (r.exists && ::access(target_.c_str(), W_OK) != 0) throw OutputError(describe(shownAs_, errno));
      const fs::path p(target_);
      temporary_ = std::make_unique<TemporaryFile>(p.parent_path().string(), p.stem().string(),
                                                   p.extension().string(), shownAs_);
      fd_ = temporary_->fd();
      if (r.exists) {
        ::fchmod(fd_, r.status.st_mode & 0777);
        if (::geteuid() == 0) (void)!::fchown(fd_, r.status.st_uid, r.status.st_gid);
      }
    } else {
      // A device, fifo or socket: its bytes go to whatever is behind it.
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) throw OutputError(describe(shownAs_, errno));
      ownsFd_ = true;
    }
  }
  start_ = ::lseek(fd_, 0, SEEK_CUR);
  // pwrite on a file opened for appending appends: no going back there.
  seekable_ = start_ >= 0 && !(::fcntl(fd_, F_GETFL) & O_APPEND);
  buffer_.reserve(bufferSize);
}

std::unique_ptr<Output> Output::scratch(const std::string& directory, const std::string& stem,
                                        const std::string& extension, const std::string& shownAs) {
  std::unique_ptr<Output> out(new Output());
  out->shownAs_ = shownAs;
  out->temporary_ = std::make_unique<TemporaryFile>(directory, stem, extension, shownAs);
  out->scratch_ = true;
  out->fd_ = out->temporary_->fd();
  out->seekable_ = true;
  out->buffer_.reserve(bufferSize);
  return out;
}

Output::~Output() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

[[noreturn]] void Output::fail() const { throw OutputError(describe(shownAs_, errno)); }

void Output::writeOut(const uint8_t* data, size_t size) { writeFully(fd_, data, size, shownAs_); }

void Output::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > bufferSize) flush();
  if (size >= bufferSize) {
    writeOut(bytes, size);
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
}

void Output::flush() {
  if (buffer_.empty()) return;
  writeOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void Output::writeAt(uint64_t offset, const void* data, size_t size) {
  flush();
  const auto* bytes = static_cast<const uint8_t*>(data);
  off_t at = start_ + static_cast<off_t>(offset);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    bytes += n;
    at += n;
    size -= static_cast<size_t>(n);
  }
}

void Output::commit() {
  flush();
  if (temporary_) {
    if (scratch_) {
      temporary_->close();
    } else {
      temporary_->renameOver(target_);
    }
  } else if (ownsFd_) {
    const int rc = ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (rc != 0) fail();
  }
}

const std::string& Output::temporaryPath() const {
  static const std::string none;
  return temporary_ ? temporary_->path() : none;
}

std::string Output::scratchDirectory() const {
  if (temporary_) return fs::path(temporary_->path()).parent_path().string();
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// --- ffmpeg -------------------------------------------------------------------

Ffmpeg::Ffmpeg(const std::vector<std::string>& arguments, bool withFrames, const std::string& program) {
  start(arguments, withFrames, false, program);
}

void Ffmpeg::start(const std::vector<std::string>& arguments, bool withFrames, bool captureOutput,
                   const std::string& program) {
  std::vector<std::string> argv = {program};
  if (program == "ffmpeg") argv.emplace_back("-nostdin");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Pipe ends kept above the numbers the child is given, so that no dup2
  // onto itself leaves one closed on exec.
  const auto pipeAbove = [&](int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) throw OutputError("cannot start " + program + ": " + std::strerror(errno));
    for (int i = 0; i < 2; ++i) {
      ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
      ::close(raw[i]);
    }
  };
  int frames[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (withFrames) pipeAbove(frames);
  if (captureOutput) pipeAbove(output);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output stays free for the capture's own outputs ("-").
  posix_spawn_file_actions_adddup2(&actions, captureOutput ? output[1] : 2, 1);
  if (withFrames) posix_spawn_file_actions_adddup2(&actions, frames[0], 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none = {}, defaults = stopSignalSet();
  sigemptyset(&none);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int rc;
  {
    // Registered before a signal can see it running.
    SignalsHeld held;
    rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    if (rc == 0) slot_ = holdChild(pid_);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : {frames[0], output[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) {
    for (int fd : {frames[1], output[0]}) {
      if (fd >= 0) ::close(fd);
    }
    pid_ = -1;
    throw OutputError("cannot start " + program + ": " + std::strerror(rc));
  }
  frames_ = frames[1];
  output_ = output[0];
}

Ffmpeg::~Ffmpeg() {
  // Closing its input lets it end on its own and say why it failed, if it did.
  finish();
}

bool Ffmpeg::finish() {
  if (frames_ >= 0) ::close(frames_);
  if (output_ >= 0) ::close(output_);
  frames_ = output_ = -1;
  if (pid_ <= 0) return false;
  // Waited for without reaping, so that its number is not reused while a
  // signal may still stop it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    SignalsHeld held;
    releaseChild(slot_);
    slot_ = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Ffmpeg::readOutput(const std::vector<std::string>& arguments, const std::string& program, bool& ok) {
  Ffmpeg run;
  run.start(arguments, false, true, program);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(run.output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ok = run.finish();
  return text;
}

int64_t videoFrames(const std::string& path) {
  bool ok = false;
  const std::string text = Ffmpeg::readOutput({"-v", "error", "-select_streams", "v:0", "-count_packets",
                                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                                              "ffprobe", ok);
  char* end = nullptr;
  const long long frames = std::strtoll(text.c_str(), &end, 10);
  return ok && end != text.c_str() ? frames : -1;
}

// --- signals ------------------------------------------------------------------

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = stopSignalSet();
  for (int s : stopSignals) {
    struct sigaction previous {};
    // A signal ignored when the capture started (nohup) stays ignored.
    if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = stopSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void noteOutputsInPlace() { outputsInPlace.store(true); }

// A copy of its own, never freed: a signal may read it until the process ends.
void noteProgressLine(bool shown) { progressLine.store(shown); }

void noteFramesDirectory(const std::string& directory) { framesDirectory.store(::strdup(directory.c_str())); }

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string rest = path;
  size_t start = 0;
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
