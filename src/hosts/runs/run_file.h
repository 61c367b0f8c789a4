#pragma once
// A run of the intro as a file: the seed, the intro's arguments and every key
// with the refresh at which the host handed it over. The window writes it as
// the run goes on; the capture reads it to render that very run again.
//
//   oldintro-run 1
//   seed 1234567890
//   argument l
//   key 812 2
//   key 1040 esc
//   end 1300
//
// One item a line; blank lines and lines starting with # are skipped. `key`
// takes a refresh and a key name (as --key takes them) or CC:SS, the BIOS's
// character and scan code in hexadecimal. `end`, written when the window was
// closed before the intro ended, is the number of refreshes it showed.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/keys/bios_keys.h"
#include "hosts/outputs/output.h"

namespace hosts {

struct RunKey {
  int64_t refresh;  // handed over as the clock crossed line 0 of this refresh
  BiosKey key;
  friend bool operator==(const RunKey&, const RunKey&) = default;
};

struct Run {
  uint64_t seed = 0;
  std::vector<std::string> arguments;
  std::vector<RunKey> keys;  // in the order they were handed over
  std::optional<int64_t> end;
  friend bool operator==(const Run&, const Run&) = default;
};

// A run file that cannot be read; the message names the file and, for its
// contents, the line.
class RunFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string formatRun(const Run& run);
// One key as its line in a run file: "key 812 2".
std::string formatRunKey(const RunKey& key);
// `shownAs` names the file in messages, as they show it (pc::escaped).
Run parseRun(const std::string& text, const std::string& shownAs);
Run readRun(const std::string& path);

// Writes a run as it goes on.
//
// A file is rewritten whole at every change, on the caller's thread (so that
// it is complete at every moment, whatever ends the process), and it is locked
// for the run: a second recorder into it is refused at its start.
//
// A device, a fifo or a pipe gets each line as it comes, written on a thread
// of the recorder's own: a fifo that nobody reads yet, or a reader that falls
// behind, holds up nothing. A stream that stops taking the run (its reader
// gone, the disk full) is said at once on standard error, once, and the run
// goes on unrecorded; the process is never ended by SIGPIPE.
class RunRecorder {
 public:
  // Writes the head at once; OutputError when the file cannot be written, or
  // another recorder holds it.
  RunRecorder(const std::string& path, uint64_t seed, const std::vector<std::string>& arguments);
  // Hands what is left to a stream's reader (waiting a moment for it) and
  // says when it could not.
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;
  // False after a failure the caller is to say, which `error()` names; no
  // more is tried. A stream's failure is said by the recorder itself.
  bool key(int64_t refresh, BiosKey key);
  bool end(int64_t refreshes);
  // A key typed after a seek replaced the later ones: the run's keys are now
  // `keys`. A file is rewritten; a pipe, fifo or device cannot take back
  // what it was given, and records no more.
  bool replaceKeys(const std::vector<RunKey>& keys);
  // Empty while every line so far was taken.
  std::string error() const;

  struct Stream;  // the writer thread's side

 private:
  std::string path_;
  Run run_;
  int lock_ = -1;  // the file now in place, locked for the run
  std::shared_ptr<Stream> stream_;
  std::string error_;
  bool write(const std::string& line);
  // The whole run written to the file again; false, with error_ set, when it cannot be.
  bool rewrite();
};

}  // namespace hosts
