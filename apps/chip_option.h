#pragma once
// --chip's value, read one way by both programs.
#include <string>

#include "pc/machine.h"

// "own" or "nuked"; std::invalid_argument saying the choices otherwise.
pc::ChipCore chipOption(const std::string& name);
