/*
 * Scales and rotates ranges of palette entries in memory, three bytes to an entry, without
 * touching the DAC.
 */
#include "display/palette_math.h"

#include <cstring>

namespace intro {

void scalePalette(const Palette& source, Palette& dest, uint8_t level, uint16_t first, uint16_t count) {
  // Full brightness, the level of every frame but the fade's: v * 63 / 63 is v.
  if (level == 63) {
    std::memmove(dest + 3 * first, source + 3 * first, 3u * count);
    return;
  }
  // The product is computed as int, so it cannot overflow: 40 at level 32 gives 1280 / 63 = 20.
  for (unsigned i = 3u * first; i < 3u * (first + count); ++i) {
    dest[i] = static_cast<uint8_t>(source[i] * level / 63);
  }
}

// The size of amount must not exceed count. With first 191, count 64 and amount -1, entries
// 192..254 move down one place and 191 wraps to 254.
void rotatePalette(Palette& palette, uint8_t first, uint8_t count, int8_t amount) {
  Palette scratch;
  const auto copyEntries = [&](const uint8_t* from, uint8_t* to, int fromEntry, int toEntry, int entries) {
    if (entries > 0) std::memcpy(to + 3 * toEntry, from + 3 * fromEntry, static_cast<size_t>(3 * entries));
  };
  if (amount > 0) {
    copyEntries(palette, scratch, first, first + amount, count - amount);
    copyEntries(palette, scratch, first + count - amount, first, amount);
  } else {
    const int a = -amount;
    copyEntries(palette, scratch, first + a, first, count - a);
    copyEntries(palette, scratch, first, first + count - a, a);
  }
  copyEntries(scratch, palette, first, first, count);
}

}  // namespace intro
