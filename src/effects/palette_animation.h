#pragma once
// Palette animation, colours only: updateColourBars slides the banner
// (bannerCodes) across the dot matrix, its scroll position read from barWave;
// updateColourCycling is the plasma's colour flow through entries 191..254.
#include <cstdint>

namespace intro {

extern uint16_t bannerPhase;  // position in barWave, 0..511
extern uint8_t blendStep;
extern uint8_t blendLength;
extern uint8_t blendFrom[3];
extern uint8_t blendTo[3];

// Copies the banner window of scroll position p (1..55) into workPalette's dots.
void showBannerWindow(uint8_t position);
void updateColourBars();
void updateColourCycling();

}  // namespace intro
