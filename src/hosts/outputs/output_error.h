#pragma once
// A failure to write an output: the message names the file and the cause.
#include <cstring>
#include <stdexcept>
#include <string>

namespace hosts {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "cannot write NAME: " and the system's words for `error`.
inline std::string cannotWrite(const std::string& shownAs, int error) {
  return "cannot write " + shownAs + ": " + std::strerror(error);
}

// `text` with its control bytes (and DEL) shown as \xNN, so that a name
// quoted in a message cannot steer the terminal.
inline std::string escapeControlBytes(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += digits[byte >> 4];
      shown += digits[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace hosts
