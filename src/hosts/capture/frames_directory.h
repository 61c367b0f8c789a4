#pragma once
// The directory a run writes its PNG frames into.
#include <memory>
#include <string>
#include <vector>

#include "hosts/outputs/output.h"

namespace hosts {

// One new file at a time. The levels of it that are missing are made, and
// removed again when it ends empty; a second run is kept out (an exclusive
// lock on it) and so is a directory that already holds frames.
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

}  // namespace hosts
