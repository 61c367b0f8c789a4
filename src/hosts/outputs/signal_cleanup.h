#pragma once
// What SIGINT, SIGTERM and SIGHUP undo when they stop a run: the temporary
// files and the child processes registered here are removed and stopped, a
// line says what is left, and the process ends by the signal itself.
#include <signal.h>
#include <sys/types.h>

#include <string>

namespace hosts {

// The signals that stop a run, from the terminal or another process.
inline constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t stopSignalSet();
// Whether `number` was ignored when the process started (nohup): it stays so.
bool ignoredAtStart(int number);

// Ends the process by signal `number`, its default action restored, so that
// a shell sees 128 + its number and a script around the program stops too.
// Safe in a signal handler, and on a thread that holds the signal blocked.
[[noreturn]] void endBySignal(int number);

// SIGINT, SIGTERM and SIGHUP stop the registered children, remove the
// registered files, say so, and end the process by the same signal.
void installSignalCleanup();

// Holds those signals back while outputs are renamed into place, so that a
// run's outputs all change or none.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A file a signal removes, until released: its slot, or -1 when every slot
// is taken (its owner still removes it, a signal does not). Called with the
// signals held, so that no signal sees a name whose file is not made yet.
int holdTemporary(const std::string& path);
void releaseTemporary(int slot);
// A child process a signal kills and waits for, until released.
int holdChild(pid_t pid);
void releaseChild(int slot);

// From here on a signal reports the outputs as complete.
void noteOutputsInPlace();
// Frames written one file at a time into `directory`, which a stop leaves
// there: a signal says so.
void noteFramesDirectory(const std::string& directory);
// A progress line stands on standard error (a terminal) while `clearing`,
// the text that takes it away, is not null (and stays valid): a signal's
// message takes its place rather than running on after it.
void noteProgressLine(const char* clearing);

}  // namespace hosts
