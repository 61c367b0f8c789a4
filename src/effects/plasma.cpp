// Placeholder until the plasma lands.
#include "effects/plasma.h"
namespace intro {
uint32_t plasmaStepCount;
uint32_t plasmaProgress;
void generatePlasma() {}
void subdividePlasma(int16_t, int16_t, int16_t, int16_t) {}
void setPlasmaMidpoint(int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {}
}  // namespace intro
