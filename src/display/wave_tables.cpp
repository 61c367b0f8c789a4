/*
 * Fills two byte tables, each with one full wave period; both hold zeros until built.
 */
#include "display/wave_tables.h"

#include <cmath>
#include <numbers>

namespace intro {

uint8_t edgeWave[256];
uint8_t barWave[512];

void buildEdgeWave() {
  const double step = std::numbers::pi / 128;
  for (int i = 0; i < 256; ++i) {
    const double s = std::sin(i * step) * 50 + 70;
    edgeWave[i] = static_cast<uint8_t>(std::round(s));  // halves away from zero
  }
}

void buildBarWave() {
  for (int i = 0; i < 512; ++i) {
    const double x = (i / 256.0) * std::numbers::pi;
    // Negated so the wave starts at its lowest: index 0 gives 1, index 256 gives 55.
    const double w = std::cos(x) * 27 * (-1);
    barWave[i] = static_cast<uint8_t>(std::round(w) + 28);
  }
}

}  // namespace intro
