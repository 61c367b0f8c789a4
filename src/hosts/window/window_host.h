#pragma once
// The window host: the intro in an SDL window with sound, the virtual clock
// held to the real one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosts/window/presentation.h"
#include "hosts/window/window_geometry.h"

namespace hosts {

struct RealtimeOptions {
  std::vector<std::string> introArguments;  // the intro's command line
  bool fullscreen = false;
  Presentation presentation = Presentation::automatic;
  WindowSize size;  // none: fitted to the desktop
  std::optional<uint64_t> seed;  // none: from the clock
  std::string record;            // a run file to write as the run goes on
};

// Runs `program` with the given arguments. `afterClose` runs when the user
// closed the window and the program was cut short (it stops the music).
// Returns the exit code.
int runRealtime(const RealtimeOptions& options, void (*program)(), void (*afterClose)());

}  // namespace hosts
