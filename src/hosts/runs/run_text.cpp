// A run as text: what a run file holds, written and read. No file is touched
// here: the page keeps its runs as text too.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "hosts/keys/key_names.h"
#include "hosts/runs/run_file.h"
#include "pc/quoting.h"

namespace hosts {
namespace {

// formatRun writes this line first and parseRun compares the whole first line with it, but
// parseRun's version check spells out the name and the "1" again, so a change here must be made
// there too.
constexpr const char* header = "oldintro-run 1";

// Decimal digits alone, at most `most`.
std::optional<uint64_t> number(const std::string& text, uint64_t most) {
  // The empty text needs its own test, since all_of is true of no characters. Twenty digits is the
  // length of UINT64_MAX; leading zeros count towards it.
  if (text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit > most without computing it, as that could overflow. With most 25
    // and value 2, digit 5 gives 20 / 10 = 2 and passes, while digit 6 gives 19 / 10 = 1 and is
    // refused.
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Split at white space as a stream's >> splits in the C locale; without a
// stream, whose locale machinery would be most of the page's module.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && space(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !space(line[j])) ++j;
    // White space at the line's end leaves j equal to i, so no empty word is stored; parseRun
    // relies on that when it reads w[0][0].
    if (j > i) out.emplace_back(line, i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

std::string formatRunKey(const RunKey& k) {
  return "key " + std::to_string(k.refresh) + " " + keyText(k.key) + "\n";
}

// The order matters to parseRun: the header must come first and 'end' last. Keys are written as
// they stand, so they must already be in refresh order to be read back.
std::string formatRun(const Run& run) {
  std::string text = std::string(header) + "\n";
  text += "seed " + std::to_string(run.seed) + "\n";
  for (const std::string& a : run.arguments) text += "argument " + a + "\n";
  for (const RunKey& k : run.keys) text += formatRunKey(k);
  if (run.end) text += "end " + std::to_string(*run.end) + "\n";
  return text;
}

Run parseRun(const std::string& text, const std::string& shownAs) {
  Run run;
  bool sawHeader = false, sawSeed = false;
  int64_t lastRefresh = 0;
  size_t lineNumber = 0;
  size_t at = 0;
  const auto fail = [&](const std::string& why) -> RunFileError {
    return RunFileError(shownAs + " line " + std::to_string(lineNumber) + ": " + why);
  };
  while (at < text.size()) {
    // A last line without a newline makes find return npos, which min cuts to the text's size;
    // `at` then passes the end and the loop stops.
    const size_t stop = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, stop - at);
    at = stop + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) throw fail("not a text line (a zero byte)");
    const std::vector<std::string> w = words(line);
    // Skipped before the header test, so blank lines and comments may also stand above the header
    // or after 'end'. They still count in lineNumber.
    if (w.empty() || w[0][0] == '#') continue;
    if (!sawHeader) {
      if (w.size() == 2 && w[0] == "oldintro-run" && w[1] != "1") throw fail("run file version " + pc::escaped(w[1]) + " is not known (1 is)");
      // Compares the raw line, not its words: two blanks before the 1 are refused.
      if (line != header) throw fail("expected '" + std::string(header) + "' first: this is not a run file");
      sawHeader = true;
      continue;
    }
    if (run.end) throw fail(pc::quoted(w[0]) + " after 'end', which closes the run");
    if (w[0] == "argument") {
      // The rest of the line after one blank, as it stands: arguments may hold blanks.
      const size_t from = line.find("argument") + 8;
      // Only one blank is dropped, so further blanks belong to the argument; a bare "argument"
      // gives an empty one.
      run.arguments.push_back(from < line.size() ? line.substr(from + 1) : "");
    } else if (w[0] == "seed") {
      if (sawSeed) throw fail("a second seed");
      if (w.size() != 2) throw fail("expected 'seed N'");
      const auto seed = number(w[1], UINT64_MAX);
      if (!seed) throw fail("the seed must be a whole number from 0 to 18446744073709551615, not " + pc::quoted(w[1]));
      run.seed = *seed;
      sawSeed = true;
    } else if (w[0] == "key") {
      if (w.size() != 3) throw fail("expected 'key REFRESH KEY'");
      // The INT64_MAX limit keeps the casts to int64_t below lossless.
      const auto refresh = number(w[1], INT64_MAX);
      if (!refresh) throw fail("the refresh must be a whole number, not " + pc::quoted(w[1]));
      const auto key = keyFromText(w[2]);
      if (!key) throw fail("unknown key " + pc::quoted(w[2]) + " (" + keyNamesHelp + ", or CC:SS in hexadecimal)");
      // Equal refreshes pass, so several keys may share one.
      if (static_cast<int64_t>(*refresh) < lastRefresh) {
        throw fail("refresh " + pc::escaped(w[1]) + " comes before the key above it (" + std::to_string(lastRefresh) + ")");
      }
      lastRefresh = static_cast<int64_t>(*refresh);
      run.keys.push_back(RunKey{lastRefresh, *key});
    } else if (w[0] == "end") {
      if (w.size() != 2) throw fail("expected 'end REFRESHES'");
      const auto refreshes = number(w[1], INT64_MAX);
      if (!refreshes || *refreshes == 0) throw fail("the end must be a number of refreshes from 1 on, not " + pc::quoted(w[1]));
      // After a last key at refresh 100, an end of 100 is refused and 101 accepted.
      if (static_cast<int64_t>(*refreshes) <= lastRefresh) {
        throw fail("the run ends at refresh " + pc::escaped(w[1]) + ", before its last key (" + std::to_string(lastRefresh) + ")");
      }
      run.end = static_cast<int64_t>(*refreshes);
    } else {
      throw fail("unknown item " + pc::quoted(w[0]) + " (expected seed, argument, key or end)");
    }
  }
  if (!sawHeader) throw RunFileError(shownAs + ": empty, not a run file");
  // Tested only after the loop, because the seed may follow arguments and keys.
  if (!sawSeed) throw RunFileError(shownAs + ": no seed (a line 'seed N')");
  return run;
}

}  // namespace hosts
