// oldintro-capture: the intro on the virtual clock alone, rendered to files.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "capture_options.h"
#include "control/program.h"
#include "hosts/capture_sinks.h"
#include "hosts/offline_host.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  CaptureOptions options;
  try {
    options = parseCaptureOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "oldintro-capture: %s\n%s", error.what(), "Try 'oldintro-capture --help'.\n");
    return 2;
  }
  if (options.help) {
    std::fputs(captureUsage, stdout);
    return 0;
  }
  if (!options.video.empty() && hosts::findOnPath("ffmpeg").empty()) {
    std::fprintf(stderr,
                 "oldintro-capture: --video needs ffmpeg, which is not installed (on Debian: sudo apt-get install "
                 "ffmpeg); --png and --wav work without it\n");
    return 1;
  }

  // An ffmpeg that stops reading (it could not write the video) must fail
  // the next write, not end the process: the error is then reported and the
  // temporary files are removed.
  std::signal(SIGPIPE, SIG_IGN);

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

  pc::MachineConfig config;
  config.arguments = options.introArguments;
  config.seed = options.seed ? *options.seed
                             : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  config.ticksOnMainClock = true;
  config.heapBytes = pc::conventionalMemoryFromEnvironment(config.heapBytes);
  pc::powerOn(host, config);
  if (host.wantsSound()) pc::setSoundSink(&host);

  try {
    const int code = pc::run(intro::runIntro);
    host.finishSound();
    if (dump) dump->finish();
    if (wav) wav->finish();
    if (video) video->finish();
    return code;
  } catch (const hosts::OutputError& error) {
    // Closing the sinks first lets ffmpeg say its last; this line comes after.
    video.reset();
    std::fprintf(stderr, "oldintro-capture: %s\n", error.what());
    return 1;
  }
}
