// oldintro-capture: the intro on the virtual clock alone, rendered to files.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "capture_options.h"
#include "control/program.h"
#include "hosts/capture/dump_sink.h"
#include "hosts/capture/ffmpeg.h"
#include "hosts/capture/offline_host.h"
#include "hosts/capture/png_sink.h"
#include "hosts/capture/progress.h"
#include "hosts/capture/video_sink.h"
#include "hosts/capture/wav_sink.h"
#include "hosts/outputs/paths.h"
#include "hosts/outputs/signal_cleanup.h"
#include "hosts/outputs/standard_streams.h"
#include "hosts/realtime/run_seed.h"
#include "hosts/runs/run_file.h"
#include "pc/machine.h"

namespace {

// What the capture can write, in the order the outputs are completed and put
// in place: a new output is its sink's file and a line here.
const hosts::OutputKind* const outputKinds[] = {
    &hosts::dumpOutput,
    &hosts::pngOutput,
    &hosts::wavOutput,
    &hosts::videoOutput,
};

// "--dump, --png, --wav or --video"
std::string kindNames() {
  std::string names;
  for (size_t k = 0; k < std::size(outputKinds); ++k) {
    names += (k == 0 ? "" : k + 1 == std::size(outputKinds) ? " or " : ", ") + std::string(outputKinds[k]->option);
  }
  return names;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "oldintro-capture: %s\n%s", message.c_str(), "Try 'oldintro-capture --help'.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool outputClosed = hosts::openStandardStreams() & 2;
  CaptureOptions options;
  pc::MachineConfig config;
  try {
    options = parseCaptureOptions(std::vector<std::string>(argv + 1, argv + argc), outputKinds);
    if (options.help) {
      std::fputs(captureUsage, stdout);
      return 0;
    }
    if (options.outputs.empty()) {
      // A run that writes nothing is a mistake: say what it can write.
      std::fprintf(stderr, "oldintro-capture: nothing to write: give %s\n%s", kindNames().c_str(), captureUsage);
      return 2;
    }
    std::vector<std::pair<std::string, std::string>> named;
    std::string framesOption;
    bool standardOutput = false;
    for (const auto& [kind, path] : options.outputs) {
      named.emplace_back(kind->option, path);
      if (kind->frames) framesOption = kind->option;
      standardOutput |= path == "-";
    }
    hosts::checkDistinctOutputs(named, framesOption);
    hosts::checkOutputsSpareTheInput({"--replay", options.replay}, named, framesOption);
    addReplay(options);
    if (standardOutput && (outputClosed || ::isatty(1))) {
      throw std::invalid_argument(std::string("standard output is ") + (outputClosed ? "closed" : "a terminal") +
                                  "; send it to a file or a program (| or >)");
    }
    config.heapBytes = pc::conventionalMemoryFromEnvironment(config.heapBytes);
  } catch (const std::invalid_argument& error) {
    return usageError(error.what());
  } catch (const hosts::RunFileError& error) {
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 2;
  }
  for (const auto& [kind, path] : options.outputs) {
    for (const char* tool : kind->programs) {
      if (tool && hosts::findOnPath(tool).empty()) {
        std::fprintf(stderr,
                     "oldintro-capture: %s needs %s, which is not installed (on Debian: sudo apt-get install "
                     "ffmpeg); --png and --wav work without it\n",
                     kind->option, tool);
        return 1;
      }
    }
  }

  // An ffmpeg that stops reading (it could not write the video), or a reader
  // of standard output that goes away, must fail the next write, not end the
  // process: the error is then reported and the temporary files are removed.
  std::signal(SIGPIPE, SIG_IGN);
  hosts::installSignalCleanup();

  hosts::OfflineHost host;
  std::vector<std::unique_ptr<hosts::CaptureOutput>> outputs;
  try {
    const hosts::OutputSettings settings{hosts::renderLayout(options.scale), options.scale, options.sixtyHz,
                                         options.lossless, options.sharing};
    for (const auto& [kind, path] : options.outputs) {
      outputs.push_back(kind->make(path, settings));
      outputs.back()->attach(host);
    }
  } catch (const hosts::OutputError& error) {
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 1;
  }
  for (const hosts::ScriptedKey& key : options.keys) host.addKey(key);
  host.setRefreshLimit(options.refreshes);
  std::unique_ptr<hosts::Progress> progress;
  if (::isatty(2)) {
    // As the intro decides it: exactly one argument, "l" or "L".
    const bool endless = options.introArguments.size() == 1 && (options.introArguments[0] == "l" ||
                                                                 options.introArguments[0] == "L");
    const int64_t total = options.refreshes > 0 ? options.refreshes : endless ? 0 : hosts::automaticRunRefreshes;
    progress = std::make_unique<hosts::Progress>(stderr, total, hosts::terminalTakesControls(std::getenv("TERM")));
    host.addFrameSink(progress.get());
  }

  config.arguments = options.introArguments;
  config.seed = hosts::seedOrClock(options.seed);
  config.ticksOnMainClock = true;
  pc::selectChip(options.chip);
  pc::powerOn(host, config);
  if (host.wantsSound()) pc::setSoundSink(&host);

  try {
    int code = pc::run(intro::runIntro);
    host.finishSound();
    if (progress) progress->clear();
    if (host.refreshesSeen() == 0) {
      // The intro ended before its first refresh (its heap overflowed):
      // nothing to record, and every output named is left as it was.
      std::fprintf(stderr, "oldintro-capture: no refresh was shown, so no output was written; the files named "
                           "are as they were\n");
      return code == 0 ? 1 : code;
    }
    for (const auto& output : outputs) output->finish();
    {
      // All outputs change, or none.
      hosts::SignalsHeld held;
      for (const auto& output : outputs) output->commit();
      hosts::noteOutputsInPlace();
    }
    return code;
  } catch (const hosts::OutputError& error) {
    // Closing the sinks first lets ffmpeg say its last; this line comes after.
    if (progress) progress->clear();
    outputs.clear();
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 1;
  }
}
