#pragma once
// A file of this run's own, made new beside the output it becomes, and the
// sweep of those that runs killed before they finished left behind.
#include <sys/types.h>

#include <string>

namespace hosts {

// A file of this run's own, DIR/STEM.oldintro.partial-PID-N-CHECK.EXT (see
// temporaryName), created new; it is removed when destroyed and on a signal,
// unless put in place first. The first one made in a directory removes the
// temporaries there that processes now gone left behind: names of this form
// whose check holds, regular files of this user's own, never links.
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

// What a temporary's name holds after its stem.
inline constexpr const char* partialMark = ".oldintro.partial-";

// The name of the `number`th temporary of process `pid` for an output of
// `stem` and `extension`: the stem cut short, so that a long name still
// fits, and a check of the parts and of the user, which a name that only
// looks like a temporary lacks.
std::string temporaryName(const std::string& stem, const std::string& extension, pid_t pid, unsigned number);

}  // namespace hosts
