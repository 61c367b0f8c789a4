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

namespace hosts {
namespace {

namespace fs = std::filesystem;

// XDG_PICTURES_DIR="$HOME/Pictures" as xdg-user-dirs writes it; "" if absent.
std::string fromUserDirs(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return "";
}

}  // namespace

std::string picturesDirectory() {
  if (const char* dir = std::getenv("XDG_PICTURES_DIR"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  const std::string named = fromUserDirs(home);
  return named.empty() ? std::string(home) + "/Pictures" : named;
}

std::string saveScreenshot(const std::string& directory, uint64_t seed, int64_t refresh, const uint8_t* pixels,
                           const uint8_t* dac) {
  if (directory.empty()) throw OutputError("cannot save a screenshot: no HOME and no XDG_PICTURES_DIR to put it in");
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw OutputError("cannot save a screenshot in " + directory + ": " + error.message());

  FrameRenderer renderer(renderLayout(0));
  const std::vector<uint32_t>& argb = renderer.render(pc::Snapshot{refresh, 0, pixels, dac});
  char stem[64];
  std::snprintf(stem, sizeof stem, "oldintro-%llu-%06lld", static_cast<unsigned long long>(seed),
                static_cast<long long>(refresh));
  // Written whole under a name of its own, then linked to its name: a link
  // never replaces a file and never follows one planted there.
  auto out = Output::scratch(directory, stem, ".png", directory + "/" + stem + ".png");
  encodePng(*out, argb.data(), renderer.layout().width, renderer.layout().height);
  out->commit();
  for (int n = 1; n < 1000; ++n) {
    const std::string name = directory + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".png";
    if (::link(out->temporaryPath().c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) throw OutputError("cannot save a screenshot as " + name + ": " + std::strerror(errno));
  }
  throw OutputError("cannot save a screenshot in " + directory + ": " + stem + ".png and 998 more names are taken");
}

}  // namespace hosts
