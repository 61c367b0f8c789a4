#pragma once
// SDL's key events as the BIOS hands them to the intro, and the keys the
// window keeps for itself.
#include <SDL.h>

#include <cstdint>
#include <optional>

#include "hosts/keys/bios_keys.h"

namespace hosts {

std::optional<BiosKey> biosKey(const SDL_Keysym& key);

// Alt+Enter and F11: fullscreen on and off, never the intro's.
bool isFullscreenKey(const SDL_Keysym& key);

// Print Screen, and Ctrl+F5 as DOSBox has it: a screenshot, never the intro's.
bool isScreenshotKey(const SDL_Keysym& key);

// The keys that hold the run as a player does, never the intro's (it reads
// none of them to any effect): Pause pauses and goes on; Left and Right go
// back and on `seekStep` refreshes (about 5 s); Home goes to the start.
enum class PlayerKey { none, pause, back, forward, start };
PlayerKey playerKey(const SDL_Keysym& key);
inline constexpr int64_t seekStep = 350;

// What a key pressed in the window does. A key held down repeats only where
// a repeat means something: a seek goes on, the intro gets the key again;
// fullscreen, screenshot, pause and the start do not come again.
enum class WindowKey { none, fullscreen, screenshot, pause, back, forward, start, intro };
WindowKey windowKey(const SDL_Keysym& key, bool repeat);

}  // namespace hosts
