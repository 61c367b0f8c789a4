#pragma once
// Palette arithmetic: the fade's scaling and the plasma's rotation.
#include <cstdint>

#include "display/vga_primitives.h"

namespace intro {

// dest = source x level / 63 (truncated) for entries first .. first+count-1.
void scalePalette(const Palette& source, Palette& dest, uint8_t level, uint16_t first, uint16_t count);
// Rotates entries first .. first+count-1 by amount places (positive: upwards).
void rotatePalette(Palette& palette, uint8_t first, uint8_t count, int8_t amount);

}  // namespace intro
