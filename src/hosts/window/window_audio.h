#pragma once
// The window's sound: the chip's samples, rendered on the main flow's clock
// exactly as the capture renders them, played through SDL's audio device a
// little behind.
#include <SDL.h>

#include <cstdint>

#include "hosts/window/sound_queue.h"
#include "pc/machine.h"

namespace hosts {

// Silences ALSA's own error lines, its library loaded through `open`
// (dlopen's signature); false where there is no such library to quieten.
using LibraryOpener = void* (*)(const char* name, int flags);
bool quietenAlsa(LibraryOpener open);

class WindowSound final : public pc::SoundSink {
 public:
  // The device's buffer: about 41 ms, so that its thread wakes 24 times a second.
  static constexpr size_t bufferSamples = 2048;
  // How far ahead of what the device has taken the run is held: at least
  // `leadNanos`, at most a slack of two buffers more (the device takes a
  // buffer at a time, and not always on the dot).
  static constexpr pc::Nanos leadNanos = 60'000'000;
  static constexpr pc::Nanos slackNanos = 2 * bufferSamples * 1'000'000'000 / pc::chipRate;

  WindowSound();
  // Opens the default device at the chip's rate, paused; false when there
  // is none (SDL_GetError() says why).
  bool open();
  void start();
  // Plays what is left, for at most `limitMs`, then closes the device.
  void close(int limitMs);
  bool opened() const { return device_ != 0; }

  // From the main flow: the next samples of the run.
  void samples(const int16_t* data, size_t count) override { queue_.push(data, count); }

  // The device's clock, which the run is held to while it plays.
  const SoundClock& clock() const { return queue_; }
  // Its pause and its new start after a seek.
  PlayerSound& player() { return queue_; }

 private:
  SDL_AudioDeviceID device_ = 0;
  SoundQueue queue_;
  static void callback(void* self, Uint8* stream, int bytes);
};

}  // namespace hosts
