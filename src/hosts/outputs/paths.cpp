#include "hosts/outputs/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "hosts/outputs/output_error.h"

namespace hosts {
namespace {

namespace fs = std::filesystem;

// The descriptor that /proc/self/fd/N (or /dev/fd/N) names, or -1.
int descriptorNamed(const std::string& path) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string prefix : {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/", own.c_str()}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 || path.size() > prefix.size() + 9) {
      continue;
    }
    const std::string number = path.substr(prefix.size());
    if (!std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    return std::stoi(number);
  }
  return -1;
}

// What makes two paths one file; "" for a character device, which any
// number of outputs may share.
std::string identity(const std::string& path) {
  struct stat st;
  const auto inode = [&] {
    return S_ISCHR(st.st_mode) ? "" : "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  if (path == "-") return ::fstat(1, &st) == 0 ? inode() : "-";
  if (::stat(path.c_str(), &st) == 0) return inode();
  std::string target = path;
  try {
    target = followLinks(path, path).path;
  } catch (const OutputError&) {
  }
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::error_code error;
  const fs::path absolute = fs::absolute(target, error);
  if (error) return "path " + target;
  const fs::path parent = fs::weakly_canonical(absolute.parent_path(), error);
  return "path " + ((error ? absolute.parent_path() : parent) / absolute.filename()).string();
}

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

ResolvedPath followLinks(const std::string& path, const std::string& shownAs) {
  ResolvedPath r{path};
  for (int hops = 0;; ++hops) {
    // /dev/stdout, /proc/self/fd/1: written through the open file itself, so
    // that a pipe stays a pipe and a file opened to append is appended to.
    if (const int fd = descriptorNamed(r.path); fd >= 0 && ::fstat(fd, &r.status) == 0) {
      r.exists = true;
      r.descriptor = fd;
      return r;
    }
    if (::lstat(r.path.c_str(), &r.status) != 0) {
      if (errno != ENOENT) throw OutputError(cannotWrite(shownAs, errno));
      // Another process's link of /proc reads as "pipe:[...]" yet opens what
      // it stands for: the path itself is taken then.
      struct stat st;
      if (hops > 0 && ::stat(path.c_str(), &st) == 0) return ResolvedPath{path, true, st};
      return r;
    }
    if (!S_ISLNK(r.status.st_mode)) {
      r.exists = true;
      return r;
    }
    if (hops == 40) throw OutputError(cannotWrite(shownAs, ELOOP));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(r.path.c_str(), target, sizeof target - 1);
    if (n < 0) throw OutputError(cannotWrite(shownAs, errno));
    target[n] = '\0';
    const fs::path next(target);
    r.path = next.is_absolute() ? next.string() : (fs::path(r.path).parent_path() / next).string();
  }
}

bool isFrameName(const std::string& name) {
  const size_t digits = name.size() >= 10 ? name.size() - 4 : 0;
  return digits >= 6 && name.compare(digits, 4, ".png") == 0 &&
         std::all_of(name.begin(), name.begin() + static_cast<long>(digits),
                     [](unsigned char c) { return c >= '0' && c <= '9'; });
}

void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                          const std::string& framesOption) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& [optionA, a] = outputs[i];
      const auto& [optionB, b] = outputs[j];
      if (a.empty() || b.empty()) continue;
      const std::string idA = identity(a);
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

}  // namespace hosts
