/*
 * Keeps in static atomics what a stop signal has to undo, and installs the handler that undoes it.
 * Ordinary code fills and empties the slots through the hold and release functions; the handler
 * reads the same slots, reports on standard error and ends the process.
 */
#include "hosts/outputs/signal_cleanup.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pc/quoting.h"

namespace hosts {
namespace {

// Fixed slots that a signal handler can read: it may only use atomics and
// async-signal-safe calls (kill, waitpid, unlink, write).
constexpr int temporarySlots = 64;
constexpr int childSlots = 8;
std::atomic<char*> temporaries[temporarySlots];
std::atomic<pid_t> children[childSlots];
std::atomic<bool> outputsInPlace{false};
std::atomic<const char*> framesDirectory{nullptr};
std::atomic<const char*> progressLine{nullptr};  // what takes it away

// A short write goes on from where it stopped; an error gives up quietly, so that the handler
// still reaches its end.
void say(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void onSignal(int number) {
  // Children are killed and reaped before the unlinks, so that none of them is still running to
  // make a file anew under a removed name.
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::kill(pid, SIGKILL);
  }
  for (auto& child : children) {
    if (const pid_t pid = child.load(); pid > 0) ::waitpid(pid, nullptr, 0);
  }
  for (auto& temporary : temporaries) {
    if (char* path = temporary.load()) ::unlink(path);
  }
  const char* name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
  if (const char* clearing = progressLine.load()) say(clearing);
  say("oldintro-capture: stopped by ");
  say(name);
  if (outputsInPlace.load()) {
    say(" after the outputs were complete\n");
  } else {
    say(" before the outputs were complete; the files it was to replace are as they were");
    if (const char* directory = framesDirectory.load()) {
      say(", and the PNG frames written so far stay in ");
      say(directory);
    }
    say("\n");
  }
  endBySignal(number);
}

}  // namespace

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : stopSignals) sigaddset(&set, s);
  return set;
}

// With a null new action, sigaction only reads the present one, so this has to be asked before a
// handler replaces it.
bool ignoredAtStart(int number) {
  struct sigaction previous {};
  return ::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

void endBySignal(int number) {
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::raise(number);  // pending while blocked, delivered as soon as it is unblocked
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + number);  // not reached: the default action has ended the process
}

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  // The other stop signals wait while the handler runs, so that a second one does not cut into its
  // cleanup.
  action.sa_mask = stopSignalSet();
  for (int s : stopSignals) {
    if (!ignoredAtStart(s)) ::sigaction(s, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = stopSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// The saved mask is put back, so a hold that ends inside another leaves the signals blocked.
SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int holdTemporary(const std::string& path) {
  char* copy = ::strdup(path.c_str());
  for (int i = 0; i < temporarySlots && copy; ++i) {
    char* empty = nullptr;
    // Only a null slot is claimed, so two threads never share one.
    if (temporaries[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void releaseTemporary(int slot) {
  // The slot is emptied before its copy is freed: a later load finds null.
  if (slot >= 0) std::free(temporaries[slot].exchange(nullptr));
}

int holdChild(pid_t pid) {
  for (int i = 0; i < childSlots; ++i) {
    // Zero marks a free slot; the handler skips it, as kill with pid 0 would reach the whole
    // process group.
    pid_t none = 0;
    if (children[i].compare_exchange_strong(none, pid)) return i;
  }
  return -1;
}

void releaseChild(int slot) {
  if (slot >= 0) children[slot].store(0);
}

void noteOutputsInPlace() { outputsInPlace.store(true); }

void noteProgressLine(const char* clearing) { progressLine.store(clearing); }

// A copy of its own, escaped as messages show a path, never freed: a signal
// may read it until the process ends.
void noteFramesDirectory(const std::string& directory) {
  framesDirectory.store(::strdup(pc::escaped(directory).c_str()));
}

}  // namespace hosts
