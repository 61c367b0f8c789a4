#pragma once
// The virtual clock: nanoseconds from power-on, and the fixed timing of the
// VGA's mode 0x13 refresh and of the PIT's timer tick on that clock.
#include <cstdint>

namespace pc {

using Nanos = int64_t;

// 800 dots x 449 lines at 25.175 MHz: one dot lasts 40000/1007 ns.
inline constexpr int64_t dotsPerLine = 800;
inline constexpr int64_t linesPerRefresh = 449;
inline constexpr int64_t retraceFirstLine = 412;  // retrace on during lines 412 and 413
inline constexpr int64_t retraceLines = 2;

// Start of global line n (counted from power-on, line 0 of refresh 0 at time 0).
constexpr Nanos lineStart(int64_t line) { return line * dotsPerLine * 40000 / 1007; }
constexpr Nanos refreshStart(int64_t refresh) { return lineStart(refresh * linesPerRefresh); }
constexpr Nanos retraceStart(int64_t refresh) { return lineStart(refresh * linesPerRefresh + retraceFirstLine); }
constexpr Nanos retraceEnd(int64_t refresh) {
  return lineStart(refresh * linesPerRefresh + retraceFirstLine + retraceLines);
}
// The refresh whose lines contain time t.
constexpr int64_t refreshAt(Nanos t) {
  int64_t r = t * 1007 / (40000 * dotsPerLine * linesPerRefresh);
  while (refreshStart(r + 1) <= t) ++r;
  while (refreshStart(r) > t) --r;
  return r;
}
inline constexpr double refreshHz = 25175000.0 / (dotsPerLine * linesPerRefresh);

// The PIT divides 1,193,182 Hz by 65,536; tick k falls at k * 65536 / 1193182 s.
inline constexpr int64_t pitHz = 1193182;
inline constexpr int64_t pitDivisor = 65536;
constexpr Nanos tickTime(int64_t k) {
  constexpr int64_t num = pitDivisor * 1000000000LL;
  return k * (num / pitHz) + k * (num % pitHz) / pitHz;
}

// The OPL2 renders at its own rate; sample n falls at n / 49716 s.
inline constexpr int64_t chipRate = 49716;
// Whole seconds and the rest apart, so that the products stay in 64 bits for
// any run a process can make.
constexpr Nanos sampleTime(int64_t n) {
  return n / chipRate * 1000000000LL + n % chipRate * 1000000000LL / chipRate;
}
// Number of samples whose time lies before t.
constexpr int64_t samplesBefore(Nanos t) {
  if (t <= 0) return 0;
  // ceil(t * rate / 1e9), with t split into whole seconds and the rest.
  return t / 1000000000LL * chipRate + (t % 1000000000LL * chipRate + 999999999LL) / 1000000000LL;
}

// Bus time charged to the main flow.
inline constexpr Nanos portAccessCost = 1000;
inline constexpr Nanos framebufferByteCost = 500;

}  // namespace pc
