#pragma once
// SDL's key events as the BIOS hands them to the intro, and the keys the
// window keeps for itself.
#include <SDL.h>

#include <optional>

#include "hosts/keys/bios_keys.h"

namespace hosts {

std::optional<BiosKey> biosKey(const SDL_Keysym& key);

// Alt+Enter and F11: fullscreen on and off, never the intro's.
bool isFullscreenKey(const SDL_Keysym& key);

// Print Screen, and Ctrl+F5 as DOSBox has it: a screenshot, never the intro's.
bool isScreenshotKey(const SDL_Keysym& key);

}  // namespace hosts
