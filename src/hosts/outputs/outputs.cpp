/*
 * Puts a run's results in place as a whole: bytes meant for a regular file go to a temporary file
 * beside it, which Output::commit moves onto the target, while pipes, devices and standard output
 * are written directly. An output with a temporary that is destroyed before its commit leaves the
 * target as it was. The paths of live temporaries and the ids of running children sit in fixed
 * tables shared with the signal handler, and those tables are changed with the stop signals
 * blocked in the calling thread. A frames directory is locked for as long as its object lives, and
 * a child process is fed or read through pipes until finish() collects it.
 */
#include "hosts/outputs/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

extern char** environ;

namespace hosts {
namespace {

namespace fs = std::filesystem;

// --- what a signal undoes -----------------------------------------------------
// Fixed slots that a signal handler can read: it may only use atomics and
// async-signal-safe calls (kill, waitpid, unlink, write).

constexpr int temporarySlots = 64;
constexpr int childSlots = 8;
// A null slot is free. A slot in use owns a strdup copy of the path, so the handler does not
// depend on the life of a TemporaryFile's strings.
std::atomic<char*> temporaries[temporarySlots];
// Zero marks a free slot. An id must leave its slot before the child is reaped, or the handler
// could kill an unrelated process that was given the same number.
std::atomic<pid_t> children[childSlots];
// Chooses the handler's message and nothing else: temporaries still registered are unlinked either
// way.
std::atomic<bool> outputsInPlace{false};
std::atomic<const char*> framesDirectory{nullptr};

// Returns the slot taken, or -1 when the copy fails or all 64 slots are in use. The
// compare-and-exchange keeps two threads from taking the same slot.
int holdSlot(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  for (int i = 0; i < temporarySlots && copy; ++i) {
    // Reset on each turn, because a failed exchange overwrites it with the slot's present content.
    char* empty = nullptr;
    if (temporaries[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);  // no room: its destructor still removes it, a signal does not
  return -1;
}

// The pointer is swapped out before it is freed, so the table does not hold a freed path. A slot
// of -1 is accepted and does nothing.
void releaseSlot(int slot) {
  if (slot >= 0) std::free(temporaries[slot].exchange(nullptr));
}

// Returns -1 when all slots are taken; the child then runs as usual, but a stop signal does not
// kill it.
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

// Built on a bare write, since stdio may not be used in a signal handler. It goes on after a
// partial write and gives up on the first error, as there is nowhere to report one.
void say(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// The order matters: children are killed and waited for first, so that they are gone when the
// files are unlinked, and the message comes last. Other stop signals stay blocked meanwhile
// through the sa_mask that installSignalCleanup sets.
void onSignal(int number) {
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  }
  // A second loop, so that every registered child has been sent its SIGKILL before the first wait.
  // SIGKILL cannot be caught or blocked, so a wait here is not held up by a child that ignores
  // signals.
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::waitpid(pid, nullptr, 0);
  }
  for (auto& temporary : temporaries) {
    if (char* path = temporary.load()) ::unlink(path);
  }
  const char* name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
  // Returns to the start of the line and erases it, so that the message does not run on from the
  // progress text.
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
  // A signal is blocked while its own handler runs. Without unblocking it, the raise below would
  // stay pending and the process would end by _exit instead of by the signal. For SIGINT a shell
  // reports 128 + 2 = 130.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One set for three uses: the handler's mask, the mask of SignalsHeld, and the signals set back to
// their default action in a child.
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

// Where a path leads once its links are followed. status is meaningful only when exists is true; a
// path that leads to nothing yet is still valid, and names the file to create.
struct Resolved {
  std::string path;  // symbolic links followed
  bool exists = false;
  struct stat status {};
  int descriptor = -1;  // a file this process has open, named through /proc
};

// The descriptor that /proc/self/fd/N (or /dev/fd/N) names, or -1.
int descriptorNamed(const std::string& path) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string prefix : {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/", own.c_str()}) {
    // At most nine digits are accepted, so the stoi below cannot overflow an int; a longer number
    // is treated as an ordinary path.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 || path.size() > prefix.size() + 9) {
      continue;
    }
    const std::string number = path.substr(prefix.size());
    if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    return std::stoi(number);
  }
  return -1;
}

// Follows one link at a time instead of using realpath, for two reasons: each step can be checked
// for a descriptor of this process, and a link whose target does not exist yet still gives the
// path to create. Throws OutputError, naming the path as the user gave it.
Resolved followLinks(const std::string& path, const std::string& shownAs) {
  Resolved r{path};
  for (int hops = 0;; ++hops) {
    // /dev/stdout, /proc/self/fd/1: written through the open file itself, so
    // that a pipe stays a pipe and a file opened to append is appended to.
    if (const int fd = descriptorNamed(r.path); fd >= 0 && ::fstat(fd, &r.status) == 0) {
      r.exists = true;
      r.descriptor = fd;
      return r;
    }
    if (::lstat(r.path.c_str(), &r.status) != 0) {
      // ENOENT means the file is still to be made and is not an error here; anything else, such as
      // a directory that may not be searched, is.
      if (errno != ENOENT) throw OutputError(describe(shownAs, errno));
      // Another process's link of /proc reads as "pipe:[...]" yet opens what
      // it stands for: the path itself is taken then.
      struct stat st;
      if (hops > 0 && ::stat(path.c_str(), &st) == 0) return Resolved{path, true, st};
      return r;
    }
    if (!S_ISLNK(r.status.st_mode)) {
      r.exists = true;
      return r;
    }
    // Forty links may be followed; one more is reported as ELOOP, which is also what ends a cycle
    // such as a -> b -> a.
    if (hops == 40) throw OutputError(describe(shownAs, ELOOP));
    char target[PATH_MAX];
    // readlink does not terminate what it writes, so one byte is kept for the zero added below.
    const ssize_t n = ::readlink(r.path.c_str(), target, sizeof target - 1);
    if (n < 0) throw OutputError(describe(shownAs, errno));
    target[n] = '\0';
    const fs::path next(target);
    // A relative target counts from the directory of the link, not from the working directory:
    // /out/latest -> ../data/v.mp4 becomes /out/../data/v.mp4.
    r.path = next.is_absolute() ? next.string() : (fs::path(r.path).parent_path() / next).string();
  }
}

// What makes two paths one file; "" for a character device, which any
// number of outputs may share.
std::string identity(const std::string& path) {
  struct stat st;
  // Reads st, so it may be called only after a stat or fstat that succeeded.
  const auto inode = [&] {
    return S_ISCHR(st.st_mode) ? "" : "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  // With standard output redirected to out.mp4, "-" and out.mp4 give the same inode text and are
  // thus found to be one file.
  if (path == "-") return ::fstat(1, &st) == 0 ? inode() : "-";
  if (::stat(path.c_str(), &st) == 0) return inode();
  // From here on the file cannot be examined, most often because it does not exist yet, so its
  // path has to stand for it. If following its links fails, the path is taken as given.
  std::string target = path;
  try {
    target = followLinks(path, path).path;
  } catch (const OutputError&) {
  }
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  if (error) return "path " + target;
  // The parent may exist even when the file does not, so its links and dots are resolved: out.mp4
  // and ./out.mp4 both become the working directory plus out.mp4. The "path" prefix keeps these
  // texts from matching an "inode" one.
  const fs::path parent = fs::weakly_canonical(absolute.parent_path(), error);
  return "path " + ((error ? absolute.parent_path() : parent) / absolute.filename()).string();
}


}  // namespace

// Returns only when all bytes are written: a short write goes on from where it stopped, and an
// interrupted one is repeated.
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

namespace {

// True when the file's name has the form of a frame's and its folder is the frames directory,
// whether or not the file exists: with frames in shots, the output shots/000012.png is one of
// them. Links are followed first, so a link elsewhere that leads to such a name counts too.
bool isOneOfTheFrames(const std::string& file, const std::string& frames) {
  std::string target = file;
  try {
    target = followLinks(file, file).path;
  } catch (const OutputError&) {
  }
  const fs::path p(target);
  const std::string folder = p.parent_path().string();
  return isFrameName(p.filename().string()) && identity(folder.empty() ? "." : folder) == identity(frames);
}

}  // namespace

bool isFrameName(const std::string& name) {
  // Six digits and ".png" make the least length of 10. 000001.png gives digits = 6 and passes;
  // 00001.png has 9 characters, gives 0 and fails; 1234567.png gives 7 and passes.
  const size_t digits = name.size() >= 10 ? name.size() - 4 : 0;
  return digits >= 6 && name.compare(digits, 4, ".png") == 0 &&
         std::all_of(name.begin(), name.begin() + static_cast<long>(digits),
                     [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Compares each pair of outputs once and throws std::invalid_argument on the first clash. An empty
// path stands for no output and is passed over. framesOption tells which entry is a directory,
// whose frames' names must not be used by another output either.
void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                          const std::string& framesOption) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& [optionA, a] = outputs[i];
      const auto& [optionB, b] = outputs[j];
      if (a.empty() || b.empty()) continue;
      const std::string idA = identity(a);
      // An empty identity is a character device, so two outputs may both go to /dev/null.
      if (!idA.empty() && idA == identity(b)) {
        const std::string names = a == b ? "'" + a + "'" : "'" + a + "' and '" + b + "'";
        throw std::invalid_argument(optionA + " and " + optionB + " name the same file (" + names +
                                    "): each output needs its own");
      }
      const bool aIsFrames = optionA == framesOption, bIsFrames = optionB == framesOption;
      if (!aIsFrames && !bIsFrames) continue;
      const std::string& frames = aIsFrames ? a : b;
      const std::string& file = aIsFrames ? b : a;
      if (file != "-" && isOneOfTheFrames(file, frames)) {
        throw std::invalid_argument(optionA + " and " + optionB + " name the same file ('" + file +
                                    "' is one of the frames in '" + frames + "'): each output needs its own");
      }
    }
  }
}

// --- temporary files ----------------------------------------------------------

namespace {

constexpr const char* partialMark = ".partial-";

// A temporary's name, short whatever the output's: its stem cut at a
// character's start, and an extension kept only as long as a format's is.
std::string shortName(const std::string& stem, const std::string& extension, const std::string& numbers) {
  // Counted in bytes. If a two-byte UTF-8 character fills bytes 31 and 32, the cut at 32 would
  // split it; stem[32] is a continuation byte (10xxxxxx), so keep goes back to 31.
  constexpr size_t most = 32;
  size_t keep = std::min(most, stem.size());
  while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  // The stem "out", the numbers "4121-0" and the extension ".mp4" give out.partial-4121-0.mp4.
  // partialOwner reads the process id back from this form, so the two must change together.
  return stem.substr(0, keep) + partialMark + numbers + (extension.size() <= most ? extension : "");
}

// The process a temporary's name says made it, or 0 when the name is none.
pid_t partialOwner(const std::string& name) {
  // The last mark counts, as the stem may contain one itself. From out.partial-4121-0.mp4 this
  // gets 4121; a name without "-" and a digit after the number is not taken for a temporary.
  const size_t mark = name.rfind(partialMark);
  if (mark == std::string::npos) return 0;
  const char* at = name.c_str() + mark + std::strlen(partialMark);
  char* end = nullptr;
  const long pid = std::strtol(at, &end, 10);
  if (end == at || *end != '-' || !std::isdigit(static_cast<unsigned char>(end[1])) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

// Removes what runs that were killed outright left behind. A file goes only if its name is a
// temporary's, no process has the number in that name, and it is a regular file of the effective
// user. Failures are passed over in silence, because the sweep is not needed for the output
// itself.
void removeStaleTemporaries(int directoryFd, const std::string& directory) {
  struct stat folder;
  if (::fstat(directoryFd, &folder) != 0) return;
  // By name too: a directory made anew may have a number an earlier one had.
  static std::mutex lock;
  static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
  {
    const std::lock_guard<std::mutex> held(lock);
    // insert reports false for a directory already in the set, so each is swept once per process
    // however many temporaries are made in it.
    if (!swept.insert({folder.st_dev, folder.st_ino, directory}).second) return;
  }
  // A separate descriptor, because fdopendir takes over the one it is given and closedir closes
  // it; directoryFd belongs to the caller and stays open.
  const int listing = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t pid = partialOwner(entry->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    // A process of that number may be someone else's (EPERM): it stays.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    // Without following links, so that a link bearing such a name fails the regular-file test and
    // is left alone.
    if (::fstatat(directoryFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlinkat(directoryFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

TemporaryFile::TemporaryFile(const std::string& directory, const std::string& stem, const std::string& extension,
                             const std::string& shownAs)
    : shownAs_(shownAs), directoryFd_(AT_FDCWD) {
  create(directory, stem, extension);
}

// directoryFd is borrowed, not owned: it must stay open as long as this object, since the
// destructor and placeAsNew use names relative to it. directory is the same place as a path, for
// path_ and the signal handler.
TemporaryFile::TemporaryFile(int directoryFd, const std::string& directory, const std::string& stem,
                             const std::string& extension, const std::string& shownAs)
    : shownAs_(shownAs), directoryFd_(directoryFd) {
  create(directory, stem, extension);
}

// Makes a file that did not exist before, trying further numbers while the name is taken. On
// return the file is open and, if a slot was free, registered for removal by a signal.
void TemporaryFile::create(const std::string& directory, const std::string& stem, const std::string& extension) {
  // Shared by all temporaries of the process; together with the process id it keeps their names
  // apart, also between threads.
  static std::atomic<unsigned> counter{0};
  const fs::path dir(directory.empty() ? "." : directory);
  if (directoryFd_ == AT_FDCWD) {
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      removeStaleTemporaries(folder, dir.string());
      ::close(folder);
    }
  } else {
    removeStaleTemporaries(directoryFd_, dir.string());
  }
  for (;;) {
    const std::string name =
        shortName(stem, extension, std::to_string(::getpid()) + "-" + std::to_string(counter++));
    path_ = (dir / name).string();
    name_ = directoryFd_ == AT_FDCWD ? path_ : name;
    // Held back between the name's registration and the file's creation, a
    // signal cannot remove a file of that name that is someone else's.
    SignalsHeld held;
    slot_ = holdSlot(path_);
    // O_EXCL makes an existing name fail instead of being opened. Read access is needed as well as
    // write, because Output::replaceFront copies out of the file.
    fd_ = ::openat(directoryFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// The file is unlinked before its slot is released: a signal in between finds the name already
// gone, whereas the other order would leave a moment in which nobody removes the file.
TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!removes_) return;
  ::unlinkat(directoryFd_, name_.c_str(), 0);
  SignalsHeld held;
  releaseSlot(slot_);
}

void TemporaryFile::close() {
  if (fd_ < 0) return;
  const int rc = ::close(fd_);
  // Cleared before the error is thrown, so that the destructor does not close the same number
  // again, which might by then belong to another file.
  fd_ = -1;
  if (rc != 0) throw OutputError(describe(shownAs_, errno));
}

// The file is closed first, so that a write error reported only at close is thrown while the
// target is still untouched. If the rename fails, removes_ stays set and the destructor removes
// the temporary.
void TemporaryFile::renameOver(const std::string& target) {
  close();
  SignalsHeld held;
  if (::rename(path_.c_str(), target.c_str()) != 0) throw OutputError(describe(shownAs_, errno));
  releaseSlot(slot_);
  slot_ = -1;
  removes_ = false;
}

// Like renameOver, but an existing file of that name makes it fail. name is taken relative to
// directoryFd_, as name_ is.
void TemporaryFile::placeAsNew(const std::string& name) {
  close();
  SignalsHeld held;
  int rc = ::renameat2(directoryFd_, name_.c_str(), directoryFd_, name.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without renameat2's flags: a new link fails on an
    // existing name just the same.
    rc = ::linkat(directoryFd_, name_.c_str(), directoryFd_, name.c_str(), 0);
    // After linkat the file has both names, and only the temporary one is dropped. This runs on
    // success alone, so the errno tested below is still that of the failed call.
    if (rc == 0) ::unlinkat(directoryFd_, name_.c_str(), 0);
  }
  if (rc != 0) {
    if (errno == EEXIST) {
      throw OutputError("cannot write " + shownAs_ + ": a file of that name appeared while the run went on, and it is "
                        "not written over");
    }
    throw OutputError(describe(shownAs_, errno));
  }
  releaseSlot(slot_);
  slot_ = -1;
  removes_ = false;
}

// --- outputs ------------------------------------------------------------------

namespace {
constexpr size_t bufferSize = 64 << 10;
}

// Chooses how the bytes travel. "-" uses descriptor 1 and does not own it; a path naming an open
// descriptor uses a duplicate of it; a regular or missing file gets a temporary beside the target;
// a device, fifo or socket is opened and written directly. Only the temporary's case waits for
// commit to become visible.
Output::Output(const std::string& path) : shownAs_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    fd_ = 1;
  } else {
    const Resolved r = followLinks(path, shownAs_);
    target_ = r.path;
    if (r.exists && S_ISDIR(r.status.st_mode)) throw OutputError(describe(shownAs_, EISDIR));
    if (r.descriptor >= 0) {
      // The duplicate shares the original's position and flags, yet can be closed by commit
      // without closing the original. Starting at 3 keeps it off the standard descriptors.
      fd_ = ::fcntl(r.descriptor, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) throw OutputError(describe(shownAs_, errno));
      ownsFd_ = true;
    } else if (!r.exists || S_ISREG(r.status.st_mode)) {
      // A file the user may not write is not replaced behind its back.
      if (r.exists && ::access(target_.c_str(), W_OK) != 0) throw OutputError(describe(shownAs_, errno));
      const fs::path p(target_);
      const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
      // Writing the old file in place would need no right to its folder, but a rename does, so
      // this case gets its own explanation instead of a bare "Permission denied".
      if (r.exists && ::access(folder.c_str(), W_OK) != 0 && errno == EACCES) {
        throw OutputError(describe(shownAs_, EACCES) + ": the file may be written, but it is replaced whole by a new " +
                          "file beside it, which " + folder + " does not let you make");
      }
      // Made in the target's own folder, because rename cannot move a file from one file system to
      // another.
      temporary_ = std::make_unique<TemporaryFile>(p.parent_path().string(), p.stem().string(),
                                                   p.extension().string(), shownAs_);
      fd_ = temporary_->fd();
      if (r.exists) {
        ::fchmod(fd_, r.status.st_mode & 0777);
        // Only root may give a file away. The result is ignored on purpose: an owner that cannot
        // be kept does not stop the output.
        if (::geteuid() == 0) (void)!::fchown(fd_, r.status.st_uid, r.status.st_gid);
      }
    } else {
      // A device, fifo or socket: its bytes go to whatever is behind it.
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) throw OutputError(describe(shownAs_, errno));
      ownsFd_ = true;
    }
  }
  // Standard output may already be some way into a file, so writeAt counts from here. A pipe has
  // no position: lseek gives -1, and seekable_ becomes false.
  start_ = ::lseek(fd_, 0, SEEK_CUR);
  // pwrite on a file opened for appending appends: no going back there.
  seekable_ = start_ >= 0 && !(::fcntl(fd_, F_GETFL) & O_APPEND);
  buffer_.reserve(bufferSize);
}

// An output for the run's own use: commit closes its file without moving it anywhere, and the file
// is removed when the object is destroyed.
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

// An output that must not replace anything: commit calls placeAsNew, which fails if the name has
// come into use by then. directoryFd must outlive the object.
std::unique_ptr<Output> Output::createNew(int directoryFd, const std::string& directory, const std::string& name) {
  std::unique_ptr<Output> out(new Output());
  out->shownAs_ = (fs::path(directory) / name).string();
  const fs::path p(name);
  out->temporary_ =
      std::make_unique<TemporaryFile>(directoryFd, directory, p.stem().string(), p.extension().string(), out->shownAs_);
  out->newName_ = name;
  out->fd_ = out->temporary_->fd();
  out->seekable_ = true;
  out->buffer_.reserve(bufferSize);
  return out;
}

Output::~Output() {
  if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void Output::fail() const { throw OutputError(describe(shownAs_, errno)); }

void Output::writeOut(const uint8_t* data, size_t size) { writeFully(fd_, data, size, shownAs_); }

void Output::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // What is buffered goes out before anything that does not fit beside it, which keeps the bytes
  // in order: 60000 waiting and 6000 more exceed 65536, so the 60000 are written first. A block of
  // 65536 or more skips the buffer.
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

// Overwrites bytes at an offset counted from where this output began: with start_ at 100, offset 4
// is byte 104 of the file. The flush comes first, as the bytes to change may still be in the
// buffer. pwrite does not move the file position, so later writes go on at the end.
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

// Puts size new bytes in place of the first replaced bytes, which may differ in number: with
// replaced 100 and size 5000, old byte 100 lands at 5000. A file cannot grow at its front, so a
// second temporary is built and takes over. Needs an output that has a temporary.
void Output::replaceFront(size_t replaced, const void* data, size_t size) {
  flush();
  const fs::path old(temporary_->path());
  // The old mark and numbers are cut off, so that names do not grow with each replacement.
  const std::string stem = old.stem().string().substr(0, old.stem().string().rfind(partialMark));
  auto next = std::make_unique<TemporaryFile>(old.parent_path().string(), stem, old.extension().string(), shownAs_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) fail();
  ::fchmod(next->fd(), st.st_mode & 0777);
  if (::geteuid() == 0) (void)!::fchown(next->fd(), st.st_uid, st.st_gid);
  writeFully(next->fd(), static_cast<const uint8_t*>(data), size, shownAs_);
  off_t from = static_cast<off_t>(replaced);
  for (off_t left = st.st_size - from; left > 0;) {
    // The kernel advances from by what it copied. The null output offset means the new file's own
    // position, which writeFully left just after the new front and which ends up at the file's
    // end, ready for further writes.
    ssize_t n = ::copy_file_range(fd_, &from, next->fd(), nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Copied through memory where the kernel cannot do it itself.
      std::vector<uint8_t> chunk(1 << 20);
      n = ::pread(fd_, chunk.data(), std::min<size_t>(chunk.size(), static_cast<size_t>(left)), from);
      if (n > 0) {
        writeFully(next->fd(), chunk.data(), static_cast<size_t>(n), shownAs_);
        from += n;
      }
    }
    if (n < 0) fail();
    if (n == 0) throw OutputError("cannot write " + shownAs_ + ": the file became shorter while it was written");
    left -= n;
  }
  // The assignment destroys the old temporary, closing and removing its file, so it must come
  // after the copy; fd_ is stale until the next line.
  temporary_ = std::move(next);
  fd_ = temporary_->fd();
  start_ = 0;
}

// The step that makes the result visible; the destructor does not flush, so bytes still buffered
// are lost without it. Standard output is flushed but left open.
void Output::commit() {
  flush();
  if (temporary_) {
    if (scratch_) {
      temporary_->close();
    } else if (!newName_.empty()) {
      temporary_->placeAsNew(newName_);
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

// The folder of the output's temporary has already proved writable; an output without one falls
// back to TMPDIR, and to /tmp when that is unset or empty.
std::string Output::scratchDirectory() const {
  if (temporary_) return fs::path(temporary_->path()).parent_path().string();
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// --- frames directory ------------------------------------------------------------

FramesDirectory::FramesDirectory(const std::string& path) : path_(path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // The levels missing, innermost first; made outermost first.
  std::vector<std::string> missing;
  // For a/b/c where only a exists, this collects a/b/c and then a/b. A relative path ends at the
  // empty parent, an absolute one at the root, which is its own parent.
  for (fs::path level = trimmed; !level.empty(); level = level.parent_path()) {
    struct stat st;
    if (::lstat(level.c_str(), &st) == 0) break;
    if (errno != ENOENT) throw OutputError("cannot create " + path_ + ": " + std::strerror(errno));
    missing.push_back(level.string());
    if (level == level.parent_path()) break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0777) == 0) {
      // Only levels made here are recorded. One that another process made in the meantime gives
      // EEXIST, is used, and is not removed later.
      made_.push_back(*level);
    } else if (errno != EEXIST) {
      const int error = errno;
      removeMade();
      throw OutputError("cannot create " + *level + ": " + std::strerror(error));
    }
  }
  fd_ = ::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A constructor that throws gets no destructor call, so the clean-up is done here. The message
  // is built before the call, while errno still holds the cause.
  const auto fail = [&](const std::string& message) {
    removeMade();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw OutputError(message);
  };
  if (fd_ < 0) fail("cannot write into " + path_ + ": " + std::strerror(errno));
  // Two runs' frames must not mix: the second is refused while the first holds this.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    fail(errno == EWOULDBLOCK ? "cannot write into " + path_ + ": another capture is writing its frames there"
                              : "cannot write into " + path_ + ": " + std::strerror(errno));
  }
  // The lock needs no write permission, so this is asked separately, for the effective user,
  // before any frame is drawn up.
  if (::faccessat(fd_, ".", W_OK, AT_EACCESS) != 0) fail("cannot write into " + path_ + ": " + std::strerror(errno));
  removeStaleTemporaries(fd_, trimmed);
  // Listed through a second descriptor, because closedir closes the one it was given, while fd_
  // must stay open to keep the lock.
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    fail("cannot write into " + path_ + ": " + std::strerror(errno));
  }
  std::string frame;
  while (const dirent* entry = ::readdir(dir)) {
    if (isFrameName(entry->d_name)) {
      frame = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  if (!frame.empty()) {
    fail(path_ + " already holds frames (" + frame + "); name a new or empty directory, or remove them first");
  }
}

FramesDirectory::~FramesDirectory() {
  // Removed while still locked, so that no other run has begun in it.
  removeMade();
  if (fd_ >= 0) ::close(fd_);
}

void FramesDirectory::removeMade() {
  // Only those left empty go: a run that wrote frames keeps them.
  for (auto level = made_.rbegin(); level != made_.rend(); ++level) {
    // rmdir refuses a directory that is not empty, and its parents then cannot be empty either, so
    // the loop stops there.
    if (::rmdir(level->c_str()) != 0) break;
  }
  made_.clear();
}

// --- ffmpeg -------------------------------------------------------------------

Ffmpeg::Ffmpeg(const std::vector<std::string>& arguments, bool withFrames, const std::string& program) {
  start(arguments, withFrames, false, program);
}

// Starts the program with /dev/null as input, its standard output going to a pipe or to standard
// error, and the frames pipe as descriptor 3. Throws OutputError if it cannot be started.
void Ffmpeg::start(const std::vector<std::string>& arguments, bool withFrames, bool captureOutput,
                   const std::string& program) {
  std::vector<std::string> argv = {program};
  if (program == "ffmpeg") argv.emplace_back("-nostdin");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  // These pointers lead into argv's strings, so argv must not change between here and the spawn.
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
  // The spawn below runs with the stop signals blocked, and a child inherits that mask, so it is
  // given an empty one. Ignored signals also stay ignored across exec, hence the stop signals and
  // SIGPIPE are set back to their default.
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
  // The child's ends must be closed here. With output[1] still open, readOutput would never see
  // the end of the text; with frames[0] open, a write after the child's death would fill the pipe
  // and block instead of failing.
  for (int fd : {frames[0], output[1]}) {
    if (fd >= 0) ::close(fd);
  }
  // posix_spawnp returns the error number itself, which is why the message uses rc and not errno.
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

// Closes the pipes, waits for the child, and tells whether it exited with status 0. A child ended
// by a signal gives false, as does a second call, since pid_ is -1 by then; that makes the
// destructor's call harmless.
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
    // Taken out of the table before waitpid frees the number, with signals blocked so that the
    // handler cannot run between the two.
    releaseChild(slot_);
    slot_ = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads to the end of the text before waiting: a child with more to say than the pipe holds would
// otherwise block and never exit. ok tells whether it succeeded; the text is returned in either
// case.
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

// Has ffprobe count the packets of the first video stream, without decoding them. An output of
// "240" and a newline gives 240; a failed run or text that does not start with a number gives -1.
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
  // All three are blocked while the handler runs, so a second one cannot interrupt its clean-up.
  action.sa_mask = stopSignalSet();
  for (int s : stopSignals) {
    struct sigaction previous {};
    // A signal ignored when the capture started (nohup) stays ignored.
    if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

// A stop signal that arrives meanwhile stays pending and is delivered after the destructor
// restores the mask. As the former mask is saved, these objects can be nested: the inner one
// leaves the signals blocked for the outer.
SignalsHeld::SignalsHeld() {
  const sigset_t set = stopSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// To be called after the last commit, since a stop signal from then on reports the outputs as
// complete.
void noteOutputsInPlace() { outputsInPlace.store(true); }

// A copy of its own, never freed: a signal may read it until the process ends.
void noteProgressLine(bool shown) { progressLine.store(shown); }

void noteFramesDirectory(const std::string& directory) { framesDirectory.store(::strdup(directory.c_str())); }

// Returns the first match in the order of PATH, or "" when PATH is unset or nothing matches.
std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string rest = path;
  size_t start = 0;
  // The <= lets a trailing colon count: for "/bin:" the last turn starts at 5, the length, and
  // yields an empty entry. An empty entry means the current directory, so "./" and the name are
  // tried.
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
