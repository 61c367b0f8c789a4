#include "hosts/window/window_audio.h"

#include <cstdint>

#include "pc/machine.h"

namespace hosts {
namespace {

void audioCallback(void*, Uint8* stream, int bytes) {
  pc::runAudio(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / sizeof(int16_t));
}

}  // namespace

SDL_AudioDeviceID openWindowAudio() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(pc::chipRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  // About 21 ms a buffer: half the audio thread's wake-ups of 512, and still
  // well under what a key takes to be heard as late.
  want.samples = 1024;
  want.callback = audioCallback;
  SDL_AudioSpec have{};
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

}  // namespace hosts
