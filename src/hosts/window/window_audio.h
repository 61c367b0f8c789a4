#pragma once
// The window's sound: the chip's samples, rendered on the main flow's clock
// exactly as the capture renders them, played through SDL's audio device a
// little behind.
#include <SDL.h>

#include <cstdint>
#include <deque>
#include <mutex>

#include "pc/machine.h"

namespace hosts {

class WindowSound final : public pc::SoundSink {
 public:
  // Opens the default device at the chip's rate, paused; false when there
  // is none (SDL_GetError() says why).
  bool open();
  void start();
  // Plays what is left, for at most `limitMs`, then closes the device.
  void close(int limitMs);
  bool opened() const { return device_ != 0; }

  // From the main flow: the next samples of the run.
  void samples(const int16_t* data, size_t count) override;

 private:
  SDL_AudioDeviceID device_ = 0;
  std::mutex lock_;
  std::deque<int16_t> queue_;
  bool playing_ = false;  // false: filling up to the lead before playing
  static void callback(void* self, Uint8* stream, int bytes);
  void fill(int16_t* out, size_t count);
};

}  // namespace hosts
