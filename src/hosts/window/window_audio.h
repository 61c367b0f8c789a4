#pragma once
// The window's sound: the chip's samples into SDL's audio device.
#include <SDL.h>

namespace hosts {

// Opens the default device at the chip's rate, paused; 0 when there is none
// (SDL_GetError() says why). Its callback renders the chip and runs the
// timer ticks at their sample.
SDL_AudioDeviceID openWindowAudio();

}  // namespace hosts
