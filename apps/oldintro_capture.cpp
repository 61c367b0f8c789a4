// oldintro-capture: the intro on the virtual clock alone, rendered to files.
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "capture_options.h"
#include "control/program.h"
#include "hosts/capture/capture_sinks.h"
#include "hosts/capture/offline_host.h"
#include "hosts/capture/progress.h"
#include "hosts/runs/run_file.h"
#include "hosts/outputs/standard_streams.h"
#include "hosts/realtime/run_seed.h"
#include "pc/machine.h"

namespace {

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
    options = parseCaptureOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(captureUsage, stdout);
      return 0;
    }
    if (options.dump.empty() && options.png.empty() && options.wav.empty() && options.video.empty()) {
      // A run that writes nothing is a mistake: say what it can write.
      std::fprintf(stderr, "oldintro-capture: nothing to write: give --dump, --png, --wav or --video\n%s",
                   captureUsage);
      return 2;
    }
    addReplay(options);
    hosts::checkDistinctOutputs({{"--dump", options.dump}, {"--png", options.png}, {"--wav", options.wav},
                                 {"--video", options.video}},
                                "--png");
    if ((options.dump == "-" || options.wav == "-") && (outputClosed || ::isatty(1))) {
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
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    if (!options.video.empty() && hosts::findOnPath(tool).empty()) {
      std::fprintf(stderr,
                   "oldintro-capture: --video needs %s, which is not installed (on Debian: sudo apt-get install "
                   "ffmpeg); --png and --wav work without it\n",
                   tool);
      return 1;
    }
  }

  // An ffmpeg that stops reading (it could not write the video), or a reader
  // of standard output that goes away, must fail the next write, not end the
  // process: the error is then reported and the temporary files are removed.
  std::signal(SIGPIPE, SIG_IGN);
  hosts::installSignalCleanup();

  hosts::OfflineHost host;
  std::unique_ptr<hosts::DumpSink> dump;
  std::unique_ptr<hosts::PngSink> png;
  std::unique_ptr<hosts::WavSink> wav;
  std::unique_ptr<hosts::VideoSink> video;
  try {
    if (!options.dump.empty()) host.addFrameSink((dump = std::make_unique<hosts::DumpSink>(options.dump)).get());
    const hosts::MonitorLayout layout = hosts::renderLayout(options.scale);
    if (!options.png.empty()) host.addFrameSink((png = std::make_unique<hosts::PngSink>(options.png, layout)).get());
    if (!options.wav.empty()) host.addSoundSink((wav = std::make_unique<hosts::WavSink>(options.wav)).get());
    if (!options.video.empty()) {
      const hosts::VideoFormat format{options.sixtyHz, options.lossless, layout};
      video = std::make_unique<hosts::VideoSink>(options.video, format);
      host.addFrameSink(video.get());
      host.addSoundSink(video.get());
    }
  } catch (const hosts::OutputError& error) {
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 1;
  }
  for (const hosts::ScriptedKey& key : options.keys) host.addKey(key);
  host.setRefreshLimit(options.refreshes);
  std::unique_ptr<hosts::Progress> progress;
  if (::isatty(2)) {
    const bool endless = !options.introArguments.empty() && (options.introArguments[0] == "l" ||
                                                              options.introArguments[0] == "L");
    const int64_t total = options.refreshes > 0 ? options.refreshes : endless ? 0 : hosts::automaticRunRefreshes;
    progress = std::make_unique<hosts::Progress>(stderr, total);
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
    if (dump) dump->finish();
    if (wav) wav->finish();
    if (video) video->finish();
    {
      // All outputs change, or none.
      hosts::SignalsHeld held;
      if (dump) dump->commit();
      if (wav) wav->commit();
      if (video) video->commit();
      hosts::noteOutputsInPlace();
    }
    return code;
  } catch (const hosts::OutputError& error) {
    // Closing the sinks first lets ffmpeg say its last; this line comes after.
    if (progress) progress->clear();
    video.reset();
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 1;
  }
}
