/*
 * Turns a run into lines of text and back, and keeps one on disk while it is still going on.
 * Reading passes the bytes from readRun to parseRun, which checks line by line and throws
 * RunFileError at the first broken rule. RunRecorder holds the run in memory and, at each key or
 * end, either rewrites the file through formatRun or sends just the new line down an open stream.
 * Once it is built, a failed write is kept in error_ and stops all later ones.
 */
#include "hosts/runs/run_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "hosts/keys/key_names.h"

namespace hosts {
namespace {

constexpr const char* header = "oldintro-run 1";
// A run file is small: a key a line. Anything much larger is not one.
constexpr size_t mostBytes = 64 << 20;

std::string keyLine(const RunKey& k) { return "key " + std::to_string(k.refresh) + " " + keyText(k.key) + "\n"; }

// Decimal digits alone, at most `most`.
std::optional<uint64_t> number(const std::string& text, uint64_t most) {
  // UINT64_MAX has 20 digits, so longer text is refused, even when it is only padded with zeros.
  if (text.empty() || text.size() > 20 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. With `most` 25 and value 2, digit 5
    // passes (20 / 10 = 2) and digit 6 fails (19 / 10 = 1).
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// `end` has to come last, since parseRun refuses any item after it. Arguments go out unescaped, so
// they must not hold line breaks.
std::string formatRun(const Run& run) {
  std::string text = std::string(header) + "\n";
  text += "seed " + std::to_string(run.seed) + "\n";
  for (const std::string& a : run.arguments) text += "argument " + a + "\n";
  for (const RunKey& k : run.keys) text += keyLine(k);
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
    // A last line without a newline runs to the end of the text; `at` then lands past the size and
    // the loop stops.
    const size_t stop = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, stop - at);
    at = stop + 1;
    ++lineNumber;
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos) throw fail("not a text line (a zero byte)");
    const std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    if (!sawHeader) {
      if (w.size() == 2 && w[0] == "oldintro-run" && w[1] != "1") throw fail("run file version " + w[1] + " is not known (1 is)");
      // The whole line is compared, so extra blanks around or between the two words are refused
      // too.
      if (line != header) throw fail("expected '" + std::string(header) + "' first: this is not a run file");
      sawHeader = true;
      continue;
    }
    if (run.end) throw fail("'" + w[0] + "' after 'end', which closes the run");
    if (w[0] == "argument") {
      // The rest of the line after one blank, as it stands: arguments may hold blanks.
      const size_t from = line.find("argument") + 8;
      // A bare `argument`, with or without one blank after it, is an empty argument; two blanks
      // before a word keep the second.
      run.arguments.push_back(from < line.size() ? line.substr(from + 1) : "");
    } else if (w[0] == "seed") {
      if (sawSeed) throw fail("a second seed");
      if (w.size() != 2) throw fail("expected 'seed N'");
      const auto seed = number(w[1], UINT64_MAX);
      if (!seed) throw fail("the seed must be a whole number from 0 to 18446744073709551615, not '" + w[1] + "'");
      run.seed = *seed;
      sawSeed = true;
    } else if (w[0] == "key") {
      if (w.size() != 3) throw fail("expected 'key REFRESH KEY'");
      const auto refresh = number(w[1], INT64_MAX);
      if (!refresh) throw fail("the refresh must be a whole number, not '" + w[1] + "'");
      const auto key = keyFromText(w[2]);
      if (!key) throw fail("unknown key '" + w[2] + "' (" + keyNamesHelp + ", or CC:SS in hexadecimal)");
      // Equal refreshes pass: several keys may fall in one refresh, and they keep the file's
      // order.
      if (static_cast<int64_t>(*refresh) < lastRefresh) {
        throw fail("refresh " + w[1] + " comes before the key above it (" + std::to_string(lastRefresh) + ")");
      }
      lastRefresh = static_cast<int64_t>(*refresh);
      run.keys.push_back(RunKey{lastRefresh, *key});
    } else if (w[0] == "end") {
      if (w.size() != 2) throw fail("expected 'end REFRESHES'");
      const auto refreshes = number(w[1], INT64_MAX);
      if (!refreshes || *refreshes == 0) throw fail("the end must be a number of refreshes from 1 on, not '" + w[1] + "'");
      // `end` is a count while keys number refreshes from 0, so a key at 812 needs an end of at
      // least 813.
      if (static_cast<int64_t>(*refreshes) <= lastRefresh) {
        throw fail("the run ends at refresh " + w[1] + ", before its last key (" + std::to_string(lastRefresh) + ")");
      }
      run.end = static_cast<int64_t>(*refreshes);
    } else {
      throw fail("unknown item '" + w[0] + "' (expected seed, argument, key or end)");
    }
  }
  if (!sawHeader) throw RunFileError(shownAs + ": empty, not a run file");
  if (!sawSeed) throw RunFileError(shownAs + ": no seed (a line 'seed N')");
  return run;
}

Run readRun(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw RunFileError("cannot read " + path + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int e = errno;
      ::close(fd);
      throw RunFileError("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked after each read, so an endless input stops here instead of filling memory.
    if (text.size() > mostBytes) {
      ::close(fd);
      throw RunFileError(path + ": larger than 64 MiB, not a run file");
    }
  }
  ::close(fd);
  return parseRun(text, path);
}

RunRecorder::RunRecorder(const std::string& path, uint64_t seed, const std::vector<std::string>& arguments)
    : path_(path) {
  run_.seed = seed;
  run_.arguments = arguments;
  for (const std::string& a : arguments) {
    // A line break would make the rest of the argument a separate item when the file is read back.
    if (a.find_first_of("\n\r") != std::string::npos) {
      throw OutputError("cannot record the run in " + path + ": an argument for the intro holds a line break");
    }
  }
  auto out = std::make_unique<Output>(path);
  const std::string text = formatRun(run_);
  out->write(text.data(), text.size());
  // This choice lasts for the whole run: an empty stream_ tells write() to rewrite the file each
  // time.
  if (out->replaces()) {
    out->commit();
  } else {
    out->flush();
    stream_ = std::move(out);
  }
}

bool RunRecorder::write(const std::string& line) {
  if (!error_.empty()) return false;
  try {
    if (stream_) {
      stream_->write(line.data(), line.size());
      stream_->flush();
    } else {
      Output out(path_);
      // `line` is not needed here, because key() and end() put the new item into run_ before
      // calling.
      const std::string text = formatRun(run_);
      out.write(text.data(), text.size());
      out.commit();
    }
  } catch (const OutputError& e) {
    error_ = e.what();
    return false;
  }
  return true;
}

// Refreshes must not go backwards from call to call, or parseRun will refuse the file.
bool RunRecorder::key(int64_t refresh, BiosKey key) {
  run_.keys.push_back(RunKey{refresh, key});
  return write(keyLine(run_.keys.back()));
}

bool RunRecorder::end(int64_t refreshes) {
  run_.end = refreshes;
  return write("end " + std::to_string(refreshes) + "\n");
}

}  // namespace hosts
