#pragma once
// The command line of oldintro-capture.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosts/capture/offline_host.h"
#include "pc/machine.h"

struct CaptureOptions {
  std::optional<uint64_t> seed;
  std::vector<hosts::ScriptedKey> keys;
  int64_t refreshes = -1;
  std::string dump, png, wav, video;
  int scale = 0;  // 0: the default, whole factors 5 x 6
  bool sixtyHz = false;  // --fps 60
  bool lossless = false;
  pc::ChipCore chip = pc::ChipCore::own;
  bool help = false;
  std::vector<std::string> introArguments;
};

// Throws std::invalid_argument with a message naming the problem.
CaptureOptions parseCaptureOptions(const std::vector<std::string>& args);
// A key name of the --key option: its character and scan code.
std::optional<hosts::ScriptedKey> keyByName(const std::string& name);

extern const char* const captureUsage;
