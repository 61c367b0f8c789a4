#pragma once
// An output path is taken for what it names once its symbolic links are
// followed: a new or a regular file is written under a temporary name beside
// it and renamed over it when complete, so that it changes whole or not at
// all; a device, a fifo or a socket is written straight through, as is "-",
// standard output.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/outputs/output_error.h"
#include "hosts/outputs/temporary_file.h"

namespace hosts {

// Writes all `size` bytes to `fd` (again after a signal); an OutputError
// names `shownAs` and the cause.
void writeFully(int fd, const uint8_t* data, size_t size, const std::string& shownAs);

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

}  // namespace hosts
