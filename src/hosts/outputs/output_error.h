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

}  // namespace hosts
