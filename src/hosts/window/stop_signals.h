#pragma once
// The terminal's ways of ending the window program (SIGINT, SIGTERM, SIGHUP):
// the window and the sound device are closed, then the process ends by the
// signal itself, so that a shell sees 128 + its number.
#include <functional>

namespace hosts {

// Blocks the three signals in the calling thread, and so in every thread it
// starts later, and takes them on a thread of its own. One a process.
// A signal ignored at the start (nohup) stays ignored.
void watchStopSignals();

// While a loop that can clean up is running, a signal is only noted and
// `wake` runs on the signal's thread (it must be thread-safe); outside it the
// process ends by the signal at once, there being nothing of its own to close.
void takeStopSignals(std::function<void()> wake);
// The loop is over: a signal from now on ends the process at once; one noted
// before ends it now.
void releaseStopSignals();

// The signal noted while the loop ran, or 0.
int stopSignalReceived();

}  // namespace hosts
