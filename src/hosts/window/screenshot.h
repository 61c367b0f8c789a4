#pragma once
// The window's screenshot key: the refresh on the screen as the capture's PNG
// of it, into the user's pictures folder, never over a file already there.
#include <cstdint>
#include <string>

namespace hosts {

// $XDG_PICTURES_DIR, else the one ~/.config/user-dirs.dirs names, else
// ~/Pictures. "" when there is no home to find it in.
std::string picturesDirectory();

// Writes DIR/oldintro-SEED-REFRESH.png (the folder made if missing; a name
// already taken, even by a link, gets -2, -3, ... instead) and returns its
// path. OutputError names the cause.
std::string saveScreenshot(const std::string& directory, uint64_t seed, int64_t refresh, const uint8_t* pixels,
                           const uint8_t* dac);

}  // namespace hosts
