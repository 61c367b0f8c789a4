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
  std::string replay;  // a run file: its seed, arguments and keys
};

// Throws std::invalid_argument with a message naming the problem.
CaptureOptions parseCaptureOptions(const std::vector<std::string>& args);
// The run that a --replay file holds, joined with the options: its seed and
// arguments, its keys and then those of --key, and its end unless
// --refreshes says otherwise. RunFileError names the file and the line.
void addReplay(CaptureOptions& options);

extern const char* const captureUsage;
