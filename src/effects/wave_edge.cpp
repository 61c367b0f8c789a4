// Placeholder until the wave edge lands.
#include "effects/wave_edge.h"
namespace intro {
uint16_t edgePhase[4] = {0, 4376, 55, 66};
uint16_t edgeSpeed[4] = {256, 700, 1243, 963};
uint8_t edgeNew[200];
uint8_t edgeOld[200];
void renderEdgeRows() {}
void advanceEdgePhases() {}
void tintEdgeRegion() {}
void updateWaveEdge() {}
}  // namespace intro
