#pragma once
// The command line of oldintro, the window program: its own options, and
// everything else for the intro.
#include <string>
#include <vector>

#include "pc/machine.h"

#include "hosts/window/window_host.h"

struct WindowOptions {
  hosts::RealtimeOptions run;
  pc::ChipCore chip = pc::ChipCore::own;
  bool help = false;
  bool version = false;
};

// Throws std::invalid_argument with a message naming the problem.
WindowOptions parseWindowOptions(const std::vector<std::string>& args);

extern const char* const windowUsage;
