/*
 * Turns blocked signals into ordinary calls: a detached thread takes them with sigwait and, under
 * one lock, either ends the process or notes the number and wakes the loop. watchStopSignals has
 * to run before other threads start, since they inherit its mask. takeStopSignals and
 * releaseStopSignals switch between the two answers.
 */
#include "hosts/realtime/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "hosts/outputs/signal_cleanup.h"

namespace hosts {
namespace {

sigset_t watched;
std::mutex lock;
bool delegated = false;  // under `lock`
std::function<void()> wakeLoop;
std::atomic<int> received{0};

void waitForSignals() {
  for (;;) {
    int number = 0;
    if (::sigwait(&watched, &number) != 0) continue;
    std::lock_guard<std::mutex> guard(lock);
    if (!delegated) endBySignal(number);
    // Only the first signal wakes the loop, but the latest number stays: SIGINT, then SIGTERM,
    // leaves 15 for the release.
    if (received.exchange(number) == 0 && wakeLoop) wakeLoop();
  }
}

}  // namespace

std::vector<int> stopSignalNumbers() {
  std::vector<int> numbers(std::begin(stopSignals), std::end(stopSignals));
  for (int number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO}) numbers.push_back(number);
#ifdef SIGPWR
  numbers.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  std::vector<int> taken;
  for (int number : numbers) {
    if (!ignoredAtStart(number)) taken.push_back(number);
  }
  return taken;
}

void watchStopSignals() {
  sigemptyset(&watched);
  for (int number : stopSignalNumbers()) sigaddset(&watched, number);
  ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  std::thread waiter(waitForSignals);
  pthread_setname_np(waiter.native_handle(), "stop-signals");
  waiter.detach();
}

void takeStopSignals(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(lock);
  wakeLoop = std::move(wake);
  delegated = true;
}

void releaseStopSignals() {
  std::lock_guard<std::mutex> guard(lock);
  delegated = false;
  wakeLoop = nullptr;
  // Read under the lock: a signal is either noted by now or finds `delegated` false on the waiting
  // thread.
  if (const int number = received.load()) endBySignal(number);
}

int stopSignalReceived() { return received.load(); }

}  // namespace hosts
