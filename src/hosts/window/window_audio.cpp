#include "hosts/window/window_audio.h"

namespace hosts {
namespace {

// The device starts once the run is its lead ahead, and a buffer more: the
// refreshes' samples are there before they are wanted.
constexpr size_t leadSamples = static_cast<size_t>(pc::chipRate * WindowSound::leadNanos / 1'000'000'000);
// A device that stopped taking samples does not make the queue grow for ever.
constexpr size_t mostQueued = pc::chipRate * 2;

}  // namespace

WindowSound::WindowSound() : queue_(leadSamples, mostQueued) {}

bool WindowSound::open() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(pc::chipRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = bufferSamples;
  want.callback = callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  return device_ != 0;
}

void WindowSound::start() {
  if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
}

void WindowSound::close(int limitMs) {
  if (device_ == 0) return;
  queue_.playOut();
  for (int waited = 0; waited < limitMs && !queue_.empty(); waited += 5) SDL_Delay(5);
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void WindowSound::callback(void* self, Uint8* stream, int bytes) {
  static_cast<WindowSound*>(self)->queue_.fill(reinterpret_cast<int16_t*>(stream),
                                               static_cast<size_t>(bytes) / sizeof(int16_t));
}

}  // namespace hosts
