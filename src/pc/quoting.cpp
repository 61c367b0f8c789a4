/*
 * Rewrites arbitrary bytes as text that is fit to print in a message. The main loop sorts each
 * position into printable ASCII, ASCII control or a possible UTF-8 sequence, and asks the decoder
 * about the last kind only. Each branch moves the position on by what it consumed, so malformed
 * input costs one byte and decoding resumes at the next.
 */
#include "pc/quoting.h"

#include <cstdint>
#include <cstdio>

namespace pc {
namespace {

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one (overlong, a surrogate, cut short, too large).
size_t utf8Sequence(std::string_view text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length;
  uint32_t least;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to at + length - 1.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // E0 80 AF decodes to 0x2F, below the least 0x800, so it is refused as overlong.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool reordersText(uint32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E ||
         code == 0x200F || code == 0x061C;
}

void hexByte(std::string& out, uint8_t b) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", b);
  out += text;
}

}  // namespace

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto b = static_cast<uint8_t>(text[at]);
    if (b >= 0x20 && b < 0x7F) {
      // Doubled so that a backslash followed by n in the input stays distinct from an escaped
      // newline.
      if (b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++at;
      continue;
    }
    if (b < 0x80) {
      if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        hexByte(out, b);
      }
      ++at;
      continue;
    }
    uint32_t code = 0;
    const size_t length = utf8Sequence(text, at, code);
    // C2 9B decodes to 0x9B: C2 is written as \xC2, then 9B, no valid lead, as \x9B.
    if (length == 0 || code < 0xA0) {
      // Not UTF-8, or a C1 control (U+0080 to U+009F): byte by byte.
      hexByte(out, b);
      ++at;
    } else if (reordersText(code)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "\\u{%04X}", static_cast<unsigned>(code));
      out += shown;
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return "'" + escaped(text) + "'"; }

}  // namespace pc
