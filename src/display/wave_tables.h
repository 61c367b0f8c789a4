#pragma once
// The two wave tables: edgeWave, the wave edge's sine, and barWave, the
// banner's scroll positions.
#include <cstdint>

namespace intro {

extern uint8_t edgeWave[256];  // round(50 sin(i pi/128) + 70): 20..120
extern uint8_t barWave[512];   // 28 - round(27 cos(i pi/256)): 1..55

void buildEdgeWave();
void buildBarWave();

}  // namespace intro
