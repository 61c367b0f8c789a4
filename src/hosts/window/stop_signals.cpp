/*
 * A detached thread collects the stop signals with `sigwait`. Between `takeStopSignals` and
 * `releaseStopSignals` it notes them in `received` and wakes the loop; otherwise it ends the
 * process itself.
 */
#include "hosts/window/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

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
    // SIGINT then SIGTERM wakes the loop once, and the later number is kept. `wakeLoop` runs under
    // `lock`, so it must not take or release the signals itself.
    if (received.exchange(number) == 0 && wakeLoop) wakeLoop();
  }
}

}  // namespace

void watchStopSignals() {
  sigemptyset(&watched);
  for (int number : stopSignals) {
    if (!ignoredAtStart(number)) sigaddset(&watched, number);
  }
  ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  // Started after the mask is set, since `sigwait` needs its signals blocked.
  std::thread(waitForSignals).detach();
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
  if (const int number = received.load()) endBySignal(number);
}

int stopSignalReceived() { return received.load(); }

}  // namespace hosts
