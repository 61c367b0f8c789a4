// DOS and run-time services: heap, command line, the random generator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pc/machine_state.h"
#include "pc/quoting.h"

namespace pc {
namespace detail {
namespace {

// Serves memory, arguments and random numbers from static state that resetDos rebuilds out of the
// machine's configuration. Blocks are cut from the arena in order and come back only all together,
// at the next reset. Every random draw advances one shared state, so the order of draws decides
// their values.
constexpr size_t arenaSize = 640 * 1024;
alignas(16) uint8_t arena[arenaSize];
size_t heapUsed = 0;

std::vector<std::string> arguments;
uint64_t rngState[4];

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// xoshiro256**
uint64_t next64() {
  const uint64_t result = ((rngState[1] * 5) << 7 | (rngState[1] * 5) >> 57) * 9;
  const uint64_t t = rngState[1] << 17;
  rngState[2] ^= rngState[0];
  rngState[3] ^= rngState[1];
  rngState[1] ^= rngState[2];
  rngState[0] ^= rngState[3];
  rngState[2] ^= t;
  rngState[3] = (rngState[3] << 45) | (rngState[3] >> 19);
  return result;
}

// Distinct counters give distinct splitmix words, so at most one of the four is zero; from an
// all-zero state next64 would return zero for ever.
void seedWith(uint64_t seed) {
  for (auto& word : rngState) word = splitmix(seed);
}

}  // namespace

void resetDos() {
  std::memset(arena, 0, sizeof arena);
  heapUsed = 0;
  // DOS hands the program one command tail (at most 126 characters); the
  // run time splits it at blanks.
  std::string tail;
  // Joining loses the argument borders: "a b" and "c" come out as three arguments.
  for (const std::string& a : machine().config.arguments) tail += (tail.empty() ? "" : " ") + a;
  if (tail.size() > 126) tail.resize(126);
  arguments.clear();
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    const size_t start = i;
    while (i < tail.size() && tail[i] != ' ' && tail[i] != '\t') ++i;
    // Trailing blanks leave i at start, and no empty argument is stored.
    if (i > start) arguments.push_back(tail.substr(start, i - start));
  }
  seedWith(machine().config.seed);
}

}  // namespace detail

void* heapAlloc(size_t bytes) {
  using namespace detail;
  const size_t limit = std::min(machine().config.heapBytes, arenaSize);
  // The heap hands out whole 16-byte paragraphs.
  const size_t paragraphs = (bytes + 15) / 16 * 16;
  // `paragraphs` is in bytes: a request for 2,900 takes 2,912. A request for 0 takes nothing and
  // shares its address with the next block.
  if (heapUsed + paragraphs > limit) {
    std::fprintf(stderr,
                 "Runtime error 203: heap overflow (%zu bytes requested take %zu in whole 16-byte paragraphs; "
                 "%zu bytes free)\n",
                 bytes, paragraphs, limit - heapUsed);
    exitProcess(203);
  }
  void* block = arena + heapUsed;
  heapUsed += paragraphs;
  return block;
}

int argCount() { return static_cast<int>(detail::arguments.size()); }

// Arguments count from 1; the view points into the stored string and ends with the next resetDos.
std::string_view argText(int index) {
  if (index < 1 || index > argCount()) return {};
  return detail::arguments[static_cast<size_t>(index - 1)];
}

// Seeded from the clock: the machine's seed mixed with the virtual time, so
// that an offline run with a given seed repeats bit for bit.
void seedRandom() {
  detail::seedWith(detail::machine().config.seed ^ (static_cast<uint64_t>(now()) * 0x9E3779B97F4A7C15ULL));
}

// Scales the upper 32 bits as a fraction: 0x80000000 with bound 10 gives 5. The result stays below
// the bound, and a bound of 0 gives 0.
uint32_t randomBelow(uint32_t bound) {
  return static_cast<uint32_t>(((detail::next64() >> 32) * bound) >> 32);
}

// The top 53 bits fill a double exactly, so 1.0 is never reached.
double randomUnit() { return static_cast<double>(detail::next64() >> 11) * 0x1.0p-53; }

}  // namespace pc

namespace pc {
size_t conventionalMemoryFromEnvironment(size_t fallback) {
  const char* text = std::getenv("OLDINTRO_CONVENTIONAL_MEMORY");
  if (!text || !*text) return fallback;
  const std::string value = text;
  constexpr size_t most = detail::arenaSize;
  size_t bytes = 0;
  // Seven digits at most keep the sum below from overflowing; the range check then refuses 655361
  // and accepts 655360.
  bool ok = !value.empty() && value.size() <= 7;
  for (char c : value) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) bytes = bytes * 10 + static_cast<size_t>(c - '0');
  }
  if (!ok || bytes > most) {
    throw std::invalid_argument("OLDINTRO_CONVENTIONAL_MEMORY must be a whole number of bytes from 0 to " +
                                std::to_string(most) + ", not " + quoted(value));
  }
  return bytes;
}
}  // namespace pc
