// The fractal plasma: recursive midpoint displacement into plasmaField, with
// the dot matrix counting down while it runs, then one copy into the picture's
// lower-right panel.
#include "effects/plasma.h"

#include <cstdlib>

#include "assets/assets.h"
#include "display/vga_primitives.h"
#include "effects/palette_animation.h"
#include "pc/pc.h"
#include "state/program_state.h"

namespace intro {

uint32_t plasmaStepCount;
uint32_t plasmaProgress;

namespace {

constexpr uint16_t fieldPitch = 160;
constexpr int16_t lastColumn = 157;  // 158 x 98 cells are generated and shown
constexpr int16_t lastRow = 97;
constexpr uint16_t clearedBytes = 16000;
constexpr uint16_t panelLeft = 157;
constexpr uint16_t panelTop = 97;
constexpr int lowestHeight = entry::plasmaFirst;  // 191
constexpr int highestMidpoint = entry::plasmaLast;  // 254: only corners and centres reach 255
constexpr uint32_t stepsPerFigure = 1000;
// What a subdivision cost a 486-class PC (a dozen software floating-point
// operations a midpoint): the field takes 1.33 s, a figure about ten refreshes.
constexpr uint32_t stepMicroseconds = 145;

uint8_t& cell(int16_t x, int16_t y) { return plasmaField[y * fieldPitch + x]; }

void showFigure(uint32_t figure) {
  for (uint8_t e = 0; e < entry::dotCount; ++e) {
    const uint8_t code = digitBitmaps[figure][e];
    copyBytes(workPalette, workPalette, 3 * (entry::dotColours + code), 3 * (entry::dotMatrix + e), 3);
  }
  uploadPalette(workPalette, 0, paletteEntries);
}

}  // namespace

void generatePlasma() {
  fillBytes(plasmaField, clearedBytes, 0);
  plasmaStepCount = 0;
  pc::seedRandom();
  plasmaProgress = 0;

  // Corners drawn in this order: top left, top right, bottom right, bottom left.
  cell(0, 0) = static_cast<uint8_t>(192 + pc::randomBelow(64));
  cell(lastColumn, 0) = static_cast<uint8_t>(192 + pc::randomBelow(64));
  cell(lastColumn, lastRow) = static_cast<uint8_t>(192 + pc::randomBelow(64));
  cell(0, lastRow) = static_cast<uint8_t>(192 + pc::randomBelow(64));

  subdividePlasma(0, 0, lastColumn, lastRow);

  showBannerWindow(1);
  uploadPalette(workPalette, 0, paletteEntries);

  for (int16_t y = 0; y <= lastRow; ++y) {
    uint8_t* row = screen + (panelTop + y) * screenWidth + panelLeft;
    for (int16_t x = 0; x <= lastColumn; ++x) row[x] = cell(x, y);
  }
}

void subdividePlasma(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  if (x2 - x1 < 2 && y2 - y1 < 2) return;
  const int16_t mx = static_cast<int16_t>((x1 + x2) / 2);
  const int16_t my = static_cast<int16_t>((y1 + y2) / 2);

  setPlasmaMidpoint(x1, y1, mx, y1, x2, y1);  // top
  setPlasmaMidpoint(x2, y1, x2, my, x2, y2);  // right
  setPlasmaMidpoint(x1, y2, mx, y2, x2, y2);  // bottom
  setPlasmaMidpoint(x1, y1, x1, my, x1, y2);  // left

  uint8_t& centre = cell(mx, my);
  if (centre == 0) {
    const int sum = cell(x2, y2) + cell(x2, y1) + cell(x1, y1) + cell(x1, y2);
    const int mean = sum >> 2;
    centre = static_cast<uint8_t>(mean < lowestHeight ? lowestHeight : mean);
  }

  // Flat rectangles still make all four calls; each is subdivided and counted.
  subdividePlasma(x1, y1, mx, my);
  subdividePlasma(mx, y1, x2, my);
  subdividePlasma(mx, my, x2, y2);
  subdividePlasma(x1, my, mx, y2);

  ++plasmaStepCount;
  pc::cpuTime(stepMicroseconds);
  if (plasmaStepCount / stepsPerFigure != plasmaProgress) {
    ++plasmaProgress;
    showFigure(plasmaProgress);
  }
}

void setPlasmaMidpoint(int16_t px, int16_t py, int16_t mx, int16_t my, int16_t qx, int16_t qy) {
  uint8_t& target = cell(mx, my);
  if (target != 0) return;  // shared with a neighbour that filled it first
  const int length = std::abs(py - qy) + std::abs(px - qx);
  const double r = pc::randomUnit();
  const double value = (cell(qx, qy) + cell(px, py)) / 2.0 + (r - 0.5) * length * 2;
  int height = static_cast<int>(value);  // toward zero
  if (height < lowestHeight) height = lowestHeight;
  if (height > highestMidpoint) height = highestMidpoint;
  target = static_cast<uint8_t>(height);
}

}  // namespace intro
