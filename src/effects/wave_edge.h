#pragma once
// The wave edge: every row's edge column, the mean of four travelling sine
// components. The band is what lies left of it (columns 0..edge of the row),
// shown 32 entries higher; each frame only the pixels the edge crossed change.
#include <cstdint>

namespace intro {

extern uint16_t edgePhase[4];  // starts 0, 4376, 55, 66
extern uint16_t edgeSpeed[4];  // starts 256, 700, 1243, 963 (entry 0 replaced at startup)
extern uint8_t edgeNew[200];   // this frame's boundary column per row
extern uint8_t edgeOld[200];   // the column up to which the band is laid

void renderEdgeRows();
void advanceEdgePhases();
void tintEdgeRegion();
void updateWaveEdge();

}  // namespace intro
