#pragma once
// A refusal only an ordinary user meets, tried where the tests run as root too.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "hosts/outputs/output_error.h"

namespace testing_support {

// Runs `attempt` in a child, as uid and gid 65534 where the tests are root.
// The child's wait status: exit 0 when it threw an OutputError whose text
// `rightMessage` takes, 1 when it threw nothing, 2 for another message, 3
// when it could not become the other user; -1 when the child was lost.
inline int refusalAsAnotherUser(const std::function<void()>& attempt,
                                const std::function<bool(const std::string&)>& rightMessage) {
  constexpr uid_t other = 65534;
  const bool root = ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child == 0) {
    if (root && (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0)) ::_exit(3);
    try {
      attempt();
      ::_exit(1);
    } catch (const hosts::OutputError& error) {
      ::_exit(rightMessage(error.what()) ? 0 : 2);
    }
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace testing_support
