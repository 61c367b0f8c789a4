#include "hosts/outputs/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "hosts/outputs/output_error.h"
#include "pc/quoting.h"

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

// The names between the slashes, in order.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Who a user number is, for a message: "name (uid N)".
std::string userNamed(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return number;
  return pc::escaped(found->pw_name) + " (" + number + ")";
}

// In a sticky folder that anyone may write (/tmp), a link is followed only
// when it is the follower's own or the folder owner's: another user could
// have planted it there to turn the output against a file of the follower's.
void refuseAPlantedLink(const std::string& link, const struct stat& linkStatus, const std::string& folder,
                        const std::string& shownAs) {
  struct stat dir;
  if (::lstat(folder.c_str(), &dir) != 0) throw OutputError(cannotWrite(shownAs, errno));
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
  if (linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == dir.st_uid) return;
  throw OutputError("cannot write " + shownAs + ": " + pc::escaped(link) + " is a symbolic link that " +
                    userNamed(linkStatus.st_uid) + " made in " + pc::escaped(folder) +
                    ", a folder anyone may write; such a link is followed only when it is yours or the folder "
                    "owner's, as the kernel's protected_symlinks rule has it");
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
  // Every link on the way is followed here, component by component, so that
  // none is followed that the kernel's protected_symlinks rule would refuse,
  // whether the system has that rule on or not: `done` is link-free.
  std::vector<std::string> done;
  bool absolute = !path.empty() && path[0] == '/';
  std::deque<std::string> rest = components(path);
  const auto joined = [&](const std::vector<std::string>& parts) {
    std::string text = absolute ? "/" : "";
    for (const std::string& part : parts) text += (text.empty() || text.back() == '/' ? "" : "/") + part;
    return text;
  };
  const auto withRest = [&](std::string text) {
    for (const std::string& part : rest) text += (text.empty() || text.back() == '/' ? "" : "/") + part;
    return text;
  };
  int hops = 0;
  for (;;) {
    // /dev/stdout, /proc/self/fd/1: written through the open file itself, so
    // that a pipe stays a pipe and a file opened to append is appended to.
    ResolvedPath r{withRest(joined(done))};
    if (const int fd = descriptorNamed(r.path); fd >= 0 && ::fstat(fd, &r.status) == 0) {
      r.exists = true;
      r.descriptor = fd;
      return r;
    }
    while (!rest.empty() && (rest.front().empty() || rest.front() == "." || rest.front() == "..")) {
      // Lexically: what `done` holds is a directory and no link.
      if (rest.front() == ".." && !done.empty() && done.back() != "..") {
        done.pop_back();
      } else if (rest.front() == ".." && !absolute) {
        done.push_back("..");
      }
      rest.pop_front();
    }
    if (rest.empty()) {
      r.path = joined(done);
      if (r.path.empty()) r.path = ".";
      if (::stat(r.path.c_str(), &r.status) != 0) throw OutputError(cannotWrite(shownAs, errno));
      r.exists = true;
      return r;
    }
    const std::string folder = joined(done);
    done.push_back(rest.front());
    rest.pop_front();
    r.path = joined(done);
    if (::lstat(r.path.c_str(), &r.status) != 0) {
      if (errno != ENOENT) throw OutputError(cannotWrite(shownAs, errno));
      // Another process's link of /proc reads as "pipe:[...]" yet opens what
      // it stands for: the path itself is taken then.
      struct stat st;
      if (hops > 0 && ::stat(path.c_str(), &st) == 0) return ResolvedPath{path, true, st};
      r.path = withRest(r.path);
      return r;
    }
    if (!S_ISLNK(r.status.st_mode)) {
      // "file/" names no file, as a file on the way names no folder.
      if ((!rest.empty() || path.back() == '/') && !S_ISDIR(r.status.st_mode)) {
        throw OutputError(cannotWrite(shownAs, ENOTDIR));
      }
      if (rest.empty()) {
        r.exists = true;
        return r;
      }
      continue;
    }
    refuseAPlantedLink(r.path, r.status, folder.empty() ? "." : folder, shownAs);
    if (++hops > 40) throw OutputError(cannotWrite(shownAs, ELOOP));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(r.path.c_str(), target, sizeof target - 1);
    if (n < 0) throw OutputError(cannotWrite(shownAs, errno));
    target[n] = '\0';
    done.pop_back();
    if (target[0] == '/') {
      done.clear();
      absolute = true;
    }
    const std::deque<std::string> more = components(target);
    rest.insert(rest.begin(), more.begin(), more.end());
  }
}

bool isFrameName(const std::string& name) {
  const size_t digits = name.size() >= 10 ? name.size() - 4 : 0;
  return digits >= 6 && name.compare(digits, 4, ".png") == 0 &&
         std::all_of(name.begin(), name.begin() + static_cast<long>(digits),
                     [](unsigned char c) { return c >= '0' && c <= '9'; });
}

namespace {

// How two options' paths are one file, for a message ("'a' and 'b'"), or ""
// when they are not: `framesOption` names a directory of frames.
std::string oneFile(const std::string& optionA, const std::string& a, const std::string& optionB,
                    const std::string& b, const std::string& framesOption) {
  if (a.empty() || b.empty()) return "";
  const std::string idA = identity(a);
  if (!idA.empty() && idA == identity(b)) return a == b ? pc::quoted(a) : pc::quoted(a) + " and " + pc::quoted(b);
  const bool aIsFrames = optionA == framesOption, bIsFrames = optionB == framesOption;
  if (!aIsFrames && !bIsFrames) return "";
  const std::string& frames = aIsFrames ? a : b;
  const std::string& file = aIsFrames ? b : a;
  if (file != "-" && isOneOfTheFrames(file, frames)) return pc::quoted(file) + " is one of the frames in " + pc::quoted(frames);
  return "";
}

}  // namespace

void checkDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs,
                          const std::string& framesOption) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      const auto& [optionA, a] = outputs[i];
      const auto& [optionB, b] = outputs[j];
      if (const std::string names = oneFile(optionA, a, optionB, b, framesOption); !names.empty()) {
        throw std::invalid_argument(optionA + " and " + optionB + " name the same file (" + names +
                                    "): each output needs its own");
      }
    }
  }
}

void checkOutputsSpareTheInput(const std::pair<std::string, std::string>& input,
                               const std::vector<std::pair<std::string, std::string>>& outputs,
                               const std::string& framesOption) {
  const auto& [inputOption, inputPath] = input;
  // "-" is an output's name for standard output; an input of that name is a file.
  const std::string path = inputPath == "-" ? "./-" : inputPath;
  for (const auto& [option, output] : outputs) {
    if (const std::string names = oneFile(inputOption, path, option, output, framesOption); !names.empty()) {
      throw std::invalid_argument(inputOption + " and " + option + " name the same file (" + names +
                                  "): what it reads would be overwritten by what it writes; "
                                  "give the output a name of its own");
    }
  }
}

}  // namespace hosts
