/*
 * Reads a whole number digit by digit and refuses it when it is malformed or out of range.
 */
#include "option_numbers.h"
#include "pc/quoting.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

uint64_t parseNumber(const std::string& text, const std::string& what, uint64_t least, uint64_t most) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    throw std::invalid_argument(what + " needs a whole number, not " + pc::quoted(text));
  }
  uint64_t value = 0;
  bool fits = true;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so `value` cannot wrap: after 1844674407370955161 a digit 5 still
    // fits and a 6 does not. Once false, `fits` stays false.
    fits = fits && value <= (UINT64_MAX - digit) / 10;
    if (fits) value = value * 10 + digit;
  }
  if (!fits || value < least || value > most) {
    throw std::invalid_argument(what + " must lie between " + std::to_string(least) + " and " + std::to_string(most) +
                                ", not " + text);
  }
  return value;
}
