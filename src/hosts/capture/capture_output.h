#pragma once
// One of the capture's outputs, as an option names it: the sinks it hands
// the host, and its end in two steps, so that a run's outputs change all or
// none (every output completed, then all put in place together).
#include <array>
#include <memory>
#include <string>

#include "hosts/capture/offline_host.h"
#include "hosts/screen/render.h"

namespace hosts {

// What the options say of the pictures (PNG, video) and the video's form.
struct OutputSettings {
  MonitorLayout layout = renderLayout(0);
  int scale = 0;          // --scale; 0: each output's own default size
  bool sixtyHz = false;   // the video as a 60 Hz monitor shows the intro
  bool lossless = false;  // the video in FFV1 and FLAC
  bool sharing = false;   // the video small enough to share
};

class CaptureOutput {
 public:
  virtual ~CaptureOutput() = default;
  // Hands `host` the frame and sound sinks that this output is.
  virtual void attach(OfflineHost& host) = 0;
  // After the run: completes the output; an OutputError says why it cannot.
  virtual void finish() {}
  // Puts it in place, quickly, while the stop signals are held.
  virtual void commit() {}
};

// An output that the command line can name: adding one is its file (a
// CaptureOutput and its kind) and a line in the capture's table of kinds.
struct OutputKind {
  const char* option;  // "--wav"
  // What the path must name where it is not "-", standard output; nullptr
  // when "-" is taken.
  const char* notStandardOutput;
  bool frames;  // a directory of NNNNNN.png frames
  std::array<const char*, 2> programs;  // needed on PATH (nullptr: none)
  std::unique_ptr<CaptureOutput> (*make)(const std::string& path, const OutputSettings& settings);
};

}  // namespace hosts
