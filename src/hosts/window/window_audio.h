#pragma once
// The window's sound: the chip's samples, rendered on the main flow's clock
// exactly as the capture renders them, played through SDL's audio device a
// little behind.
#include <SDL.h>

#include <atomic>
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

  // How far ahead of what the device plays the run is kept.
  static constexpr pc::Nanos leadNanos = 80'000'000;
  // While the device plays: the virtual time it has played up to (sample n
  // of the run falls at n / chipRate). -1 while it fills up or has run dry.
  pc::Nanos playedUpTo() const;

 private:
  SDL_AudioDeviceID device_ = 0;
  std::mutex lock_;
  std::deque<int16_t> queue_;
  uint64_t taken_ = 0;  // samples gone from the queue: played, or dropped
  bool playing_ = false;  // false: filling up to the lead before playing
  // playedUpTo's answer, kept as the queue changes: the main flow asks at
  // every advance of its clock and takes no lock for it.
  std::atomic<pc::Nanos> playedUpTo_{-1};
  void notePlayed();
  static void callback(void* self, Uint8* stream, int bytes);
  void fill(int16_t* out, size_t count);
};

}  // namespace hosts
