#include "hosts/outputs/temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>

#include "hosts/outputs/output_error.h"
#include "hosts/outputs/paths.h"
#include "hosts/outputs/signal_cleanup.h"

namespace hosts {
namespace {

namespace fs = std::filesystem;

// What ties a temporary's name to its parts and its maker: a user's file
// that only looks like one of ours does not carry it.
std::string nameCheck(const std::string& stem, pid_t pid, unsigned number, const std::string& extension, uid_t user) {
  uint32_t hash = 2166136261u;  // FNV-1a
  const auto take = [&](const std::string& part) {
    for (const char c : part + '/') hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  };
  take(stem);
  take(std::to_string(pid) + "-" + std::to_string(number));
  take(extension);
  take(std::to_string(user));
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// The process a temporary's name says made it, or 0 when the name is none
// of this user's temporaries.
pid_t partialOwner(const std::string& name) {
  const size_t mark = name.rfind(partialMark);
  if (mark == std::string::npos) return 0;
  const char* at = name.c_str() + mark + std::strlen(partialMark);
  char* end = nullptr;
  const long pid = std::strtol(at, &end, 10);
  if (end == at || *end != '-' || pid <= 0 || !std::isdigit(static_cast<unsigned char>(end[1]))) return 0;
  const char* numberAt = end + 1;
  const unsigned long number = std::strtoul(numberAt, &end, 10);
  if (*end != '-' || std::strlen(end + 1) < 8) return 0;
  const std::string check(end + 1, 8);
  const std::string extension(end + 9);
  if (!extension.empty() && extension[0] != '.') return 0;
  const std::string stem = name.substr(0, mark);
  if (check != nameCheck(stem, static_cast<pid_t>(pid), static_cast<unsigned>(number), extension, ::geteuid())) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

std::string temporaryName(const std::string& stem, const std::string& extension, pid_t pid, unsigned number) {
  // Short whatever the output's name: the stem cut at a character's start,
  // and an extension kept only as long as a format's is.
  constexpr size_t most = 32;
  size_t keep = std::min(most, stem.size());
  while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  const std::string cut = stem.substr(0, keep);
  const std::string kept = extension.size() <= most ? extension : "";
  return cut + partialMark + std::to_string(pid) + "-" + std::to_string(number) + "-" +
         nameCheck(cut, pid, number, kept, ::geteuid()) + kept;
}

void removeStaleTemporaries(int directoryFd, const std::string& directory) {
  struct stat folder;
  if (::fstat(directoryFd, &folder) != 0) return;
  // By name too: a directory made anew may have a number an earlier one had.
  static std::mutex lock;
  static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
  {
    const std::lock_guard<std::mutex> held(lock);
    if (!swept.insert({folder.st_dev, folder.st_ino, directory}).second) return;
  }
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

TemporaryFile::TemporaryFile(int directoryFd, const std::string& directory, const std::string& stem,
                             const std::string& extension, const std::string& shownAs)
    : shownAs_(shownAs), directoryFd_(directoryFd) {
  create(directory, stem, extension);
}

void TemporaryFile::create(const std::string& directory, const std::string& stem, const std::string& extension) {
  static std::atomic<unsigned> counter{0};
  // A directory named by its path is taken with its links followed as an
  // output's are: a link planted on the way is refused.
  const fs::path dir(directory.empty()           ? "."
                     : directoryFd_ == AT_FDCWD ? followLinks(directory, shownAs_).path
                                                : directory);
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
    const std::string name = temporaryName(stem, extension, ::getpid(), counter++);
    path_ = (dir / name).string();
    name_ = directoryFd_ == AT_FDCWD ? path_ : name;
    // Held back between the name's registration and the file's creation, a
    // signal cannot remove a file of that name that is someone else's.
    SignalsHeld held;
    slot_ = holdTemporary(path_);
    fd_ = ::openat(directoryFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    const int error = errno;
    releaseTemporary(slot_);
    slot_ = -1;
    if (error != EEXIST) {
      removes_ = false;
      throw OutputError(cannotWrite(shownAs_, error));
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!removes_) return;
  ::unlinkat(directoryFd_, name_.c_str(), 0);
  SignalsHeld held;
  releaseTemporary(slot_);
}

void TemporaryFile::close() {
  if (fd_ < 0) return;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) throw OutputError(cannotWrite(shownAs_, errno));
}

void TemporaryFile::renameOver(const std::string& target) {
  close();
  SignalsHeld held;
  if (::rename(path_.c_str(), target.c_str()) != 0) throw OutputError(cannotWrite(shownAs_, errno));
  releaseTemporary(slot_);
  slot_ = -1;
  removes_ = false;
}

void TemporaryFile::placeAsNew(const std::string& name) {
  close();
  SignalsHeld held;
  int rc = ::renameat2(directoryFd_, name_.c_str(), directoryFd_, name.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without renameat2's flags: a new link fails on an
    // existing name just the same.
    rc = ::linkat(directoryFd_, name_.c_str(), directoryFd_, name.c_str(), 0);
    if (rc == 0) ::unlinkat(directoryFd_, name_.c_str(), 0);
  }
  if (rc != 0) {
    if (errno == EEXIST) {
      throw OutputError("cannot write " + shownAs_ + ": a file of that name appeared while the run went on, and it is "
                        "not written over");
    }
    throw OutputError(cannotWrite(shownAs_, errno));
  }
  releaseTemporary(slot_);
  slot_ = -1;
  removes_ = false;
}

}  // namespace hosts
