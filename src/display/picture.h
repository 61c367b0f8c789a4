#pragma once
// The PCX decoder that unpacks the embedded picture.
#include <cstddef>
#include <cstdint>

#include "display/vga_primitives.h"

namespace intro {

inline constexpr uint16_t pictureBytes = 64000;

// Expands PCX run-length data into 64,000 pixels, then reads the 768-byte
// palette after it (8-bit values shifted to 6 bits). Never reads past
// `length` bytes: a short stream leaves the rest of the outputs unchanged.
void decodePicture(const uint8_t* source, size_t length, uint8_t* pixels, Palette& palette);

}  // namespace intro
