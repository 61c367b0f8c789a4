#pragma once
// The ways of ending the window program from outside: a signal from the
// terminal (SIGINT, SIGHUP), kill (SIGTERM), and every other signal whose
// default is to end a process and that a program may catch (SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, the real-time signals, ...). The run ends as on a close:
// the window and the sound device are closed, a recorded run gets its end;
// then the process ends by the signal itself, so that a shell sees 128 + its
// number. SIGPIPE and SIGXFSZ are not among them: they answer a write of the
// program's own, which then fails and says so.
#include <functional>
#include <vector>

namespace hosts {

// The signals a run ends on, those ignored at the start (nohup) left out.
std::vector<int> stopSignalNumbers();

// Blocks those signals in the calling thread, and so in every thread it
// starts later, and takes them on a thread of its own. One a process.
// A signal ignored at the start stays ignored.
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
