// The wobbling band on the left: four travelling sine components give every
// row its boundary column, and only the pixels that crossed it are re-tinted.
#include "effects/wave_edge.h"

#include "display/vga_primitives.h"
#include "display/wave_tables.h"

namespace intro {

uint16_t edgePhase[4] = {0, 4376, 55, 66};
uint16_t edgeSpeed[4] = {256, 700, 1243, 963};
uint8_t edgeNew[200];
uint8_t edgeOld[200];

namespace {

constexpr uint8_t tint = entry::tintOffset;

// Adds `delta` (mod 256) to columns first..last of row `row`, straight in video memory.
void shiftColumns(uint16_t row, uint16_t first, uint16_t last, uint8_t delta) {
  uint8_t* pixel = screen + row * screenWidth;
  for (uint16_t x = first; x <= last; ++x) pixel[x] = static_cast<uint8_t>(pixel[x] + delta);
}

// Lays the band of one row from nothing: columns 0..edgeNew[row].
void tintRow(uint16_t row) {
  shiftColumns(row, 0, edgeNew[row], tint);
  edgeOld[row] = edgeNew[row];
}

}  // namespace

void renderEdgeRows() {
  uint16_t p0 = edgePhase[0];
  uint16_t p1 = edgePhase[1];
  uint16_t p2 = edgePhase[2];
  uint16_t p3 = edgePhase[3];
  for (uint16_t r = 0; r < screenHeight; ++r) {
    // All four are added before the lookups, so row 0 already uses phase + speed.
    p0 = static_cast<uint16_t>(p0 + edgeSpeed[0]);
    p1 = static_cast<uint16_t>(p1 + edgeSpeed[1]);
    p2 = static_cast<uint16_t>(p2 + edgeSpeed[2]);
    p3 = static_cast<uint16_t>(p3 + edgeSpeed[3]);
    const unsigned sum = edgeWave[p0 >> 8] + edgeWave[p1 >> 8] + edgeWave[p2 >> 8] + edgeWave[p3 >> 8];
    edgeNew[r] = static_cast<uint8_t>(sum >> 2);
  }
}

void advanceEdgePhases() {
  // Two components travel up the screen, two travel down.
  edgePhase[0] = static_cast<uint16_t>(edgePhase[0] + edgeSpeed[0]);
  edgePhase[1] = static_cast<uint16_t>(edgePhase[1] + edgeSpeed[1]);
  edgePhase[2] = static_cast<uint16_t>(edgePhase[2] - edgeSpeed[2]);
  edgePhase[3] = static_cast<uint16_t>(edgePhase[3] - edgeSpeed[3]);
}

void tintEdgeRegion() {
  // From the middle rows outwards: 99 and 100 first, 0 and 199 last.
  for (int i = 99; i >= 0; --i) {
    tintRow(static_cast<uint16_t>(i));
    tintRow(static_cast<uint16_t>(199 - i));
  }
}

void updateWaveEdge() {
  renderEdgeRows();
  advanceEdgePhases();
  for (uint16_t r = 0; r < screenHeight; ++r) {
    const uint8_t o = edgeOld[r];
    const uint8_t n = edgeNew[r];
    if (o < n) {
      shiftColumns(r, o + 1, n, tint);
    } else if (o > n) {
      shiftColumns(r, n + 1, o, static_cast<uint8_t>(-tint));
    }
    edgeOld[r] = n;
  }
}

}  // namespace intro
