// Placeholder until the palette animation lands.
#include "effects/palette_animation.h"
namespace intro {
uint16_t bannerPhase;
uint8_t blendStep;
uint8_t blendLength;
uint8_t blendFrom[3];
uint8_t blendTo[3];
void showBannerWindow(uint8_t) {}
void updateColourBars() {}
void updateColourCycling() {}
}  // namespace intro
