#pragma once
// The realtime host: the intro in an SDL window with sound, the virtual clock
// held to the real one.
namespace hosts {

// Runs `program` with the process's arguments. `afterClose` runs when the
// user closed the window and the program was cut short (it stops the music).
// Returns the exit code.
int runRealtime(int argc, char** argv, void (*program)(), void (*afterClose)());

}  // namespace hosts
