#include "hosts/window/screenshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hosts/outputs/output.h"
#include "hosts/outputs/png_file.h"
#include "hosts/screen/render.h"
#include "pc/quoting.h"

namespace hosts {
namespace {

namespace fs = std::filesystem;

// The XDG rules take a variable's path only when it is absolute.
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

// XDG_PICTURES_DIR="$HOME/Pictures" as xdg-user-dirs writes it, read as the
// shell reads it: within the double quotes \" \\ \$ and \` stand for the
// character after the backslash, and $HOME at the start for the home folder.
// The last line that sets it decides; "" where that one is none, or no
// absolute path.
std::string fromUserDirs(const std::string& home) {
  const std::string config = absoluteVariable("XDG_CONFIG_HOME");
  std::ifstream in((config.empty() ? home + "/.config" : config) + "/user-dirs.dirs");
  std::string found;
  const std::string key = "XDG_PICTURES_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    at += key.size();
    std::string value;
    if (line.compare(at, 5, "$HOME") == 0 && (at + 5 == line.size() || line[at + 5] == '/' || line[at + 5] == '"')) {
      value = home;
      at += 5;
    }
    bool closed = false;
    for (; at < line.size(); ++at) {
      if (line[at] == '"') {
        closed = true;
        break;
      }
      if (line[at] == '\\' && at + 1 < line.size() && std::strchr("\"\\$`", line[at + 1])) ++at;
      value += line[at];
    }
    found = closed && !value.empty() && value[0] == '/' ? value : "";
  }
  return found;
}

}  // namespace

std::string picturesDirectory() {
  if (const std::string dir = absoluteVariable("XDG_PICTURES_DIR"); !dir.empty()) return dir;
  const std::string home = absoluteVariable("HOME");
  if (home.empty()) return "";
  const std::string named = fromUserDirs(home);
  return named.empty() ? home + "/Pictures" : named;
}

std::string saveScreenshot(const std::string& directory, uint64_t seed, int64_t refresh, const uint8_t* pixels,
                           const uint8_t* dac) {
  if (directory.empty()) throw OutputError("cannot save a screenshot: neither HOME nor XDG_PICTURES_DIR names a folder (an absolute path) to put it in");
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw OutputError("cannot save a screenshot in " + pc::escaped(directory) + ": " + error.message());

  FrameRenderer renderer(renderLayout(0));
  const std::vector<uint32_t>& argb = renderer.render(pc::Snapshot{refresh, 0, pixels, dac});
  char stem[64];
  std::snprintf(stem, sizeof stem, "oldintro-%llu-%06lld", static_cast<unsigned long long>(seed),
                static_cast<long long>(refresh));
  // Written whole under a name of its own, then linked to its name: a link
  // never replaces a file and never follows one planted there.
  auto out = Output::scratch(directory, stem, ".png", pc::escaped(directory + "/" + stem + ".png"));
  encodePng(*out, argb.data(), renderer.layout().width, renderer.layout().height);
  out->commit();
  for (int n = 1; n < 1000; ++n) {
    const std::string name = directory + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
    if (::link(out->temporaryPath().c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) throw OutputError("cannot save a screenshot as " + pc::escaped(name) + ": " + std::strerror(errno));
  }
  throw OutputError("cannot save a screenshot in " + pc::escaped(directory) + ": " + stem + ".png and 998 more names are taken");
}

}  // namespace hosts
