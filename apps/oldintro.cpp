// oldintro: the intro in a window, with sound.
#include <cstdio>
#include <stdexcept>

#include "control/program.h"
#include "hosts/outputs/standard_streams.h"
#include "hosts/window/window_host.h"
#include "music/songs.h"
#include "pc/machine.h"
#include "window_options.h"

// Returns 2 for a bad command line, 0 after printing the help or the version, and otherwise what
// runRealtime returns.
int main(int argc, char** argv) {
  hosts::openStandardStreams();
  WindowOptions options;
  try {
    options = parseWindowOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "oldintro: %s\nTry 'oldintro --help'.\n", error.what());
    return 2;
  }
  // Help comes first, so --help together with --version prints the help alone.
  if (options.help) {
    std::fputs(windowUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("oldintro %s\n", OLDINTRO_VERSION);
    return 0;
  }
  // The core is selected before runRealtime starts the intro.
  pc::selectChip(options.chip);
  return hosts::runRealtime(options.run, intro::runIntro, intro::stopSong);
}
