#include "hosts/window/window_audio.h"

#include <dlfcn.h>

namespace hosts {
namespace {

// The device starts once the run is its lead ahead, and a buffer more: the
// refreshes' samples are there before they are wanted.
constexpr size_t leadSamples = static_cast<size_t>(pc::chipRate * WindowSound::leadNanos / 1'000'000'000);
// A device that stopped taking samples does not make the queue grow for ever.
constexpr size_t mostQueued = pc::chipRate * 2;

void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// ALSA writes its own errors to standard error, eight lines of them where
// there is no sound card; the window says in one line of its own that it runs
// silently. Its library stays loaded, so that SDL's dlopen finds the handler
// in place. By its run-time name: the unversioned one comes only with the
// development package.
bool quietenAlsa(LibraryOpener open) {
  void* alsa = open("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (alsa == nullptr) return false;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  return setHandler != nullptr && setHandler(&ignoreAlsa) == 0;
}

WindowSound::WindowSound() : queue_(leadSamples, mostQueued) {}

bool WindowSound::open() {
  static const bool quietened = quietenAlsa(&dlopen);
  (void)quietened;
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
