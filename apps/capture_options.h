#pragma once
// The command line of oldintro-capture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hosts/capture/capture_output.h"
#include "hosts/capture/offline_host.h"
#include "pc/machine.h"

struct CaptureOptions {
  std::optional<uint64_t> seed;
  std::vector<hosts::ScriptedKey> keys;
  int64_t refreshes = -1;
  // The outputs asked for, in the order of the kinds' table, each with its path.
  std::vector<std::pair<const hosts::OutputKind*, std::string>> outputs;
  int scale = 0;  // 0: the default, whole factors 5 x 6
  bool sixtyHz = false;  // --fps 60
  bool lossless = false;
  bool sharing = false;  // --share
  pc::ChipCore chip = pc::ChipCore::own;
  bool help = false;
  std::vector<std::string> introArguments;
  std::string replay;  // a run file: its seed, arguments and keys

  // The path given to `option`, or "".
  std::string outputPath(const std::string& option) const;
};

using OutputKinds = std::span<const hosts::OutputKind* const>;

// Throws std::invalid_argument with a message naming the problem.
// `kinds` are the outputs the capture can write.
CaptureOptions parseCaptureOptions(const std::vector<std::string>& args, OutputKinds kinds);
// The run that a --replay file holds, joined with the options: its seed and
// arguments, its keys and then those of --key, and its end unless
// --refreshes says otherwise. RunFileError names the file and the line.
void addReplay(CaptureOptions& options);

extern const char* const captureUsage;
