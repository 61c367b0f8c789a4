#include "hosts/window/window_audio.h"

#include <dlfcn.h>

#include <algorithm>

namespace hosts {
namespace {

// The main flow renders up to each refresh's line 0 and each timer tick as
// its clock crosses them, held to the real clock: the device plays this far
// behind, so that a refresh's samples are there before they are wanted.
constexpr size_t leadSamples = static_cast<size_t>(pc::chipRate * WindowSound::leadNanos / 1'000'000'000);
// A device that stopped taking samples does not make the queue grow for ever.
constexpr size_t mostQueued = pc::chipRate * 2;

void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its own errors to standard error, eight lines of them where
// there is no sound card; the window says in one line of its own that it runs
// silently. Its library stays loaded, so that SDL's dlopen finds the handler
// in place. Without the library there is nothing to quieten.
void quietenAlsa() {
  static const bool quietened = [] {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    return setHandler != nullptr && setHandler(&ignoreAlsa) == 0;
  }();
  (void)quietened;
}

}  // namespace

bool WindowSound::open() {
  quietenAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(pc::chipRate);
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  // About 21 ms a buffer: half the audio thread's wake-ups of 512, well
  // inside the lead the run keeps ahead of the device.
  want.samples = 1024;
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
  {
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = true;  // the rest plays out, however short
  }
  for (int waited = 0; waited < limitMs; waited += 5) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) break;
    }
    SDL_Delay(5);
  }
  SDL_CloseAudioDevice(device_);
  device_ = 0;
}

void WindowSound::samples(const int16_t* data, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.insert(queue_.end(), data, data + count);
  if (queue_.size() > mostQueued) {
    const size_t dropped = queue_.size() - mostQueued;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(dropped));
    taken_ += dropped;
    notePlayed();
  }
}

pc::Nanos WindowSound::playedUpTo() const { return playedUpTo_.load(std::memory_order_relaxed); }

// Under the lock, after the queue changed.
void WindowSound::notePlayed() {
  playedUpTo_.store(playing_ ? static_cast<pc::Nanos>(taken_ * 1'000'000'000 / pc::chipRate) : -1,
                    std::memory_order_relaxed);
}

void WindowSound::callback(void* self, Uint8* stream, int bytes) {
  static_cast<WindowSound*>(self)->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / sizeof(int16_t));
}

void WindowSound::fill(int16_t* out, size_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!playing_ && queue_.size() >= leadSamples + count) playing_ = true;
  size_t n = 0;
  if (playing_) {
    n = std::min(count, queue_.size());
    std::copy_n(queue_.begin(), n, out);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
    taken_ += n;
    // Run dry (the main flow fell behind): silence until the lead is back.
    if (n < count) playing_ = false;
  }
  notePlayed();
  std::fill(out + n, out + count, int16_t{0});
}

}  // namespace hosts
