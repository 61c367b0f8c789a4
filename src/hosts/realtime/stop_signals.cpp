#include "hosts/realtime/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace hosts {
namespace {

sigset_t watched;
std::mutex lock;
bool delegated = false;  // under `lock`
std::function<void()> wakeLoop;
std::atomic<int> received{0};

[[noreturn]] void endBy(int number) {
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::raise(number);  // pending while blocked, delivered as soon as it is unblocked
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  for (;;) ::pause();
}

void waitForSignals() {
  for (;;) {
    int number = 0;
    if (::sigwait(&watched, &number) != 0) continue;
    std::lock_guard<std::mutex> guard(lock);
    if (!delegated) endBy(number);
    if (received.exchange(number) == 0 && wakeLoop) wakeLoop();
  }
}

}  // namespace

std::vector<int> stopSignalNumbers() {
  std::vector<int> numbers = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
                              SIGPWR,
#endif
#ifdef SIGSTKFLT
                              SIGSTKFLT,
#endif
  };
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  std::vector<int> taken;
  for (int number : numbers) {
    struct sigaction previous {};
    if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    taken.push_back(number);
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
  if (const int number = received.load()) endBy(number);
}

int stopSignalReceived() { return received.load(); }

}  // namespace hosts
