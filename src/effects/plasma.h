/*
 * Builds a random height field by splitting rectangles, with zero marking cells not yet set.
 */
#pragma once
#include <cstdint>

namespace intro {

extern uint32_t plasmaStepCount;
extern uint32_t plasmaProgress;

void generatePlasma();
void subdividePlasma(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void setPlasmaMidpoint(int16_t px, int16_t py, int16_t mx, int16_t my, int16_t qx, int16_t qy);

}  // namespace intro
