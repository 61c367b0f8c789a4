/*
 * Passes a given seed through, zero included; otherwise takes the system clock's tick count.
 */
#include "hosts/realtime/run_seed.h"

#include <chrono>

namespace hosts {

uint64_t seedOrClock(std::optional<uint64_t> given) {
  if (given) return *given;
  return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

}  // namespace hosts
