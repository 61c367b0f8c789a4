#pragma once
// What an output's path names: its symbolic links followed, the open file of
// /proc/self/fd/N or /dev/stdout, and whether two outputs name one file.
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace hosts {

struct ResolvedPath {
  std::string path;  // symbolic links followed
  bool exists = false;
  struct stat status {};
  int descriptor = -1;  // a file this process has open, named through /proc
};

// Follows the links of `path`; an OutputError names `shownAs` (as messages
// show it: pc::escaped) and the cause.
ResolvedPath followLinks(const std::string& path, const std::string& shownAs);

// Refuses (std::invalid_argument) two options whose paths are one file: the
// same device and inode when it exists, the same resolved path when not; a
// character device (/dev/null) takes any number. Each pair is an option and
// its path ("" when not given); "-" is standard output. The option named
// `framesOption` is a directory of frames, NNNNNN.png: another output must
// not be one of them.
void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                          const std::string& framesOption = "");

// Refuses (std::invalid_argument) an output that is the file an input
// option names (an option and its path, "" when not given), as
// checkDistinctOutputs refuses two outputs that are one.
void checkOutputsSpareTheInput(const std::pair<std::string, std::string>& input,
                               const std::vector<std::pair<std::string, std::string>>& outputs,
                               const std::string& framesOption = "");

// Whether a file name is one of a frames directory's: six digits or more, .png.
bool isFrameName(const std::string& name);

}  // namespace hosts
