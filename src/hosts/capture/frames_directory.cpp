#include "hosts/capture/frames_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hosts/outputs/paths.h"
#include "hosts/outputs/temporary_file.h"
#include "pc/quoting.h"

namespace hosts {
namespace {
namespace fs = std::filesystem;
}  // namespace

FramesDirectory::FramesDirectory(const std::string& path) : path_(path) {
  // Its links followed first, so that one planted on the way is refused.
  std::string trimmed = followLinks(path, pc::escaped(path)).path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // The levels missing, innermost first; made outermost first.
  std::vector<std::string> missing;
  for (fs::path level = trimmed; !level.empty(); level = level.parent_path()) {
    struct stat st;
    if (::lstat(level.c_str(), &st) == 0) break;
    if (errno != ENOENT) throw OutputError("cannot create " + pc::escaped(path_) + ": " + std::strerror(errno));
    missing.push_back(level.string());
    if (level == level.parent_path()) break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (::mkdir(level->c_str(), 0777) == 0) {
      made_.push_back(*level);
    } else if (errno != EEXIST) {
      const int error = errno;
      removeMade();
      throw OutputError("cannot create " + pc::escaped(*level) + ": " + std::strerror(error));
    }
  }
  fd_ = ::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const auto fail = [&](const std::string& message) {
    removeMade();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw OutputError(message);
  };
  if (fd_ < 0) fail("cannot write into " + pc::escaped(path_) + ": " + std::strerror(errno));
  // Two runs' frames must not mix: the second is refused while the first holds this.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    fail(errno == EWOULDBLOCK ? "cannot write into " + pc::escaped(path_) + ": another capture is writing its frames there"
                              : "cannot write into " + pc::escaped(path_) + ": " + std::strerror(errno));
  }
  if (::faccessat(fd_, ".", W_OK, AT_EACCESS) != 0) fail("cannot write into " + pc::escaped(path_) + ": " + std::strerror(errno));
  removeStaleTemporaries(fd_, trimmed);
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) ::close(listing);
    fail("cannot write into " + pc::escaped(path_) + ": " + std::strerror(errno));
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
    fail(pc::escaped(path_) + " already holds frames (" + frame +
         "); name a new or empty directory, or remove them first");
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
    if (::rmdir(level->c_str()) != 0) break;
  }
  made_.clear();
}

}  // namespace hosts
