#pragma once
// The fractal plasma: generatePlasma subdivides the field off-screen, shows the
// dot matrix's figure counting down from 8 to 0 as it goes, then copies the
// field into the picture's lower-right panel (heights 191..255 are entries).
#include <cstdint>

namespace intro {

extern uint32_t plasmaStepCount;
extern uint32_t plasmaProgress;

void generatePlasma();
void subdividePlasma(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void setPlasmaMidpoint(int16_t px, int16_t py, int16_t mx, int16_t my, int16_t qx, int16_t qy);

}  // namespace intro
