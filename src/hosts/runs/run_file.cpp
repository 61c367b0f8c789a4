#include "hosts/runs/run_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "hosts/keys/key_names.h"
#include "hosts/outputs/paths.h"
#include "pc/quoting.h"

namespace hosts {
namespace {

// A run file is small: a key a line. Anything much larger is not one.
constexpr size_t mostBytes = 64 << 20;

}  // namespace

Run readRun(const std::string& path) {
  const std::string shownAs = pc::escaped(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw RunFileError("cannot read " + shownAs + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      throw RunFileError("cannot read " + shownAs + ": " + std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > mostBytes) {
      ::close(fd);
      throw RunFileError(shownAs + ": larger than 64 MiB, not a run file");
    }
  }
  ::close(fd);
  return parseRun(text, shownAs);
}

// --- the recorder ---------------------------------------------------------------

namespace {

// The file at `target` held for this run: locked where it stands, or made
// new and locked. Another recorder's lock refuses the run (OutputError).
int holdTarget(const std::string& target, const std::string& shownAs, bool& made) {
  made = false;
  for (int attempt = 0;; ++attempt) {
    int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
      // Made meanwhile by another: looked at again, and its lock decides.
      if (fd < 0 && errno == EEXIST && attempt < 8) continue;
      made = fd >= 0;
    }
    if (fd < 0) throw OutputError("cannot write " + shownAs + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK) {
        throw OutputError("cannot record the run in " + shownAs +
                          ": another oldintro is recording its run there (give each window a file of its own)");
      }
      throw OutputError("cannot write " + shownAs + ": " + std::strerror(e));
    }
    return fd;
  }
}

// The temporary file that is about to replace the one in place, locked before
// it is put there, so that the name stays locked throughout.
int lockTemporary(const Output& out) {
  const int fd = ::open(out.temporaryPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw OutputError("cannot write " + out.shownAs() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    throw OutputError("cannot write " + out.shownAs() + ": " + std::strerror(e));
  }
  return fd;
}

// Writes the whole run to a regular file under a temporary name, locks it and
// puts it in place; the lock on the file it replaced is let go.
void replaceLocked(Output& out, const std::string& text, int& lock) {
  out.write(text.data(), text.size());
  const int next = lockTemporary(out);
  try {
    out.commit();
  } catch (...) {
    ::close(next);
    throw;
  }
  if (lock >= 0) ::close(lock);
  lock = next;
}

// Whether `path` is a fifo with no reader yet, whose opening would wait for
// one. (A pipe named through /proc or /dev/stdout has its reader.) Where a
// reader is there, `held` keeps a write end open until the stream has its
// own, so that the reader never sees the end of its input in between.
bool fifoWithoutReader(const std::string& path, int& held) {
  held = -1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  held = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  return held < 0 && errno == ENXIO;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// How long the end of a run waits for a stream's reader to take the rest.
constexpr auto lastLinesWait = std::chrono::seconds(2);

}  // namespace

struct RunRecorder::Stream {
  std::mutex mutex;
  std::condition_variable changed;
  std::string path;              // a fifo, opened on the thread: it waits for a reader
  std::unique_ptr<Output> out;   // or the stream already open
  std::string pending;           // lines not yet handed to the writer
  bool writing = false;          // lines handed over, not yet written
  bool ended = false;            // the recorder is gone: write what is left and stop
  bool opened = false;
  std::string error;
  std::thread thread;

  void run() {
    // Started with every signal blocked: a stop is the host's, and a reader
    // that is gone is an error of this write, never the end of the process
    // (its SIGPIPE waits here and is taken back).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    std::unique_lock lock(mutex);
    try {
      if (!out) {
        lock.unlock();
        auto opening = std::make_unique<Output>(path);
        lock.lock();
        out = std::move(opening);
      }
      opened = true;
      changed.notify_all();
      for (;;) {
        changed.wait(lock, [&] { return ended || !pending.empty(); });
        if (pending.empty()) break;
        std::string lines;
        lines.swap(pending);
        writing = true;
        lock.unlock();
        out->write(lines.data(), lines.size());
        out->flush();
        lock.lock();
        writing = false;
        changed.notify_all();
      }
    } catch (const OutputError& e) {
      const timespec now{};
      while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
      }
      if (!lock.owns_lock()) lock.lock();
      error = e.what();
      writing = false;
      pending.clear();
      // Said here, as it happens; while the window still runs, it runs on.
      std::fprintf(stderr, ended ? "oldintro: %s\n" : "oldintro: %s; the run goes on unrecorded\n", e.what());
      changed.notify_all();
    }
  }
};

RunRecorder::RunRecorder(const std::string& path, uint64_t seed, const std::vector<std::string>& arguments)
    : path_(path) {
  run_.seed = seed;
  run_.arguments = arguments;
  for (const std::string& a : arguments) {
    if (a.find_first_of("\n\r") != std::string::npos) {
      throw OutputError("cannot record the run in " + pc::escaped(path) + ": an argument for the intro holds a line break");
    }
  }
  const std::string text = formatRun(run_);
  auto stream = std::make_shared<Stream>();
  Descriptor held{-1};
  if (fifoWithoutReader(path, held.fd)) {
    // Opening a fifo waits for its reader: that wait is the writer thread's.
    stream->path = path;
  } else {
    auto out = std::make_unique<Output>(path);
    if (out->replaces()) {
      bool made = false;
      lock_ = holdTarget(out->target(), out->shownAs(), made);
      try {
        replaceLocked(*out, text, lock_);
      } catch (...) {
        // An empty file made to hold the name goes again.
        if (made) ::unlink(out->target().c_str());
        ::close(lock_);
        lock_ = -1;
        throw;
      }
      return;
    }
    stream->out = std::move(out);
  }
  stream->pending = text;
  stream_ = stream;
  // The thread keeps its side alive: a fifo never opened leaves it waiting
  // after the recorder is gone, and the process's end takes it.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  stream->thread = std::thread([stream] { stream->run(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

RunRecorder::~RunRecorder() {
  if (lock_ >= 0) ::close(lock_);
  if (!stream_) return;
  std::unique_lock lock(stream_->mutex);
  stream_->ended = true;
  stream_->changed.notify_all();
  const bool taken = stream_->changed.wait_for(lock, lastLinesWait, [&] {
    return !stream_->error.empty() || (stream_->opened && stream_->pending.empty() && !stream_->writing);
  });
  if (!taken) {
    std::fprintf(stderr, "oldintro: %s %s; the run recorded there is incomplete\n", pc::escaped(path_).c_str(),
                 stream_->opened ? "did not take the rest of the run" : "was never opened by a reader");
  }
  lock.unlock();
  if (taken) {
    stream_->thread.join();
  } else {
    stream_->thread.detach();
  }
}

std::string RunRecorder::error() const {
  if (!error_.empty() || !stream_) return error_;
  std::lock_guard lock(stream_->mutex);
  return stream_->error;
}

bool RunRecorder::rewrite() {
  try {
    // Looked at before it is opened: a fifo put in its place would hold up
    // the run until somebody read it.
    const std::string shownAs = pc::escaped(path_);
    const ResolvedPath now = followLinks(path_, shownAs);
    if (now.exists && !S_ISREG(now.status.st_mode) && !S_ISDIR(now.status.st_mode)) {
      throw OutputError("cannot write " + shownAs + ": it is no longer a file");
    }
    Output out(path_);
    if (!out.replaces()) throw OutputError("cannot write " + out.shownAs() + ": it is no longer a file");
    replaceLocked(out, formatRun(run_), lock_);
  } catch (const OutputError& e) {
    error_ = e.what();
    return false;
  }
  return true;
}

bool RunRecorder::write(const std::string& line) {
  if (!error_.empty()) return false;
  if (stream_) {
    std::lock_guard lock(stream_->mutex);
    // Said already, on the writer's thread.
    if (!stream_->error.empty()) return true;
    stream_->pending += line;
    stream_->changed.notify_all();
    return true;
  }
  return rewrite();
}

bool RunRecorder::key(int64_t refresh, BiosKey key) {
  run_.keys.push_back(RunKey{refresh, key});
  return write(formatRunKey(run_.keys.back()));
}

bool RunRecorder::replaceKeys(const std::vector<RunKey>& keys) {
  if (!error_.empty()) return false;
  if (stream_) {
    error_ = "cannot take back the keys written to " + pc::escaped(path_) + " (not a file) when a seek replaces them";
    return false;
  }
  run_.keys = keys;
  return rewrite();
}

bool RunRecorder::end(int64_t refreshes) {
  run_.end = refreshes;
  return write("end " + std::to_string(refreshes) + "\n");
}

}  // namespace hosts
