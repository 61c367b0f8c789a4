/*
 * Runs ffmpeg or another named program as a child process and reports whether it exited with
 * status 0. The child can take frames through a pipe on descriptor 3 or have its standard output
 * captured; start() sets up either, and finish() closes the pipes, waits and reaps. The child is
 * registered and released with stop signals held, so the signal cleanup never sees a half-changed
 * state.
 */
#include "hosts/capture/ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hosts/outputs/output_error.h"
#include "hosts/outputs/signal_cleanup.h"

extern char** environ;

namespace hosts {

Ffmpeg::Ffmpeg(const std::vector<std::string>& arguments, bool withFrames, const std::string& program) {
  start(arguments, withFrames, false, program);
}

void Ffmpeg::start(const std::vector<std::string>& arguments, bool withFrames, bool captureOutput,
                   const std::string& program) {
  std::vector<std::string> argv = {program};
  if (program == "ffmpeg") argv.emplace_back("-nostdin");
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  // These pointers reach into argv's strings, so argv must stay unchanged until the spawn is done.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Pipe ends kept above the numbers the child is given, so that no dup2
  // onto itself leaves one closed on exec.
  const auto pipeAbove = [&](int ends[2]) {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0) throw OutputError("cannot start " + program + ": " + std::strerror(errno));
    for (int i = 0; i < 2; ++i) {
      ends[i] = ::fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
      ::close(raw[i]);
    }
  };
  int frames[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (withFrames) pipeAbove(frames);
  if (captureOutput) pipeAbove(output);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output stays free for the capture's own outputs ("-").
  posix_spawn_file_actions_adddup2(&actions, captureOutput ? output[1] : 2, 1);
  // The duplicate on 3 loses close-on-exec, so it survives into the program while the pipe's
  // original ends do not.
  if (withFrames) posix_spawn_file_actions_adddup2(&actions, frames[0], 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none = {}, defaults = stopSignalSet();
  sigemptyset(&none);
  sigaddset(&defaults, SIGPIPE);
  // Signal masks and ignored signals are inherited across exec, so both are reset: the child can
  // then be stopped, and dies on a broken pipe.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  int rc;
  {
    // Registered before a signal can see it running.
    SignalsHeld held;
    rc = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    if (rc == 0) slot_ = holdChild(pid_);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its copies of the child's ends: while it held output[1], reading the
  // output would never reach end of file.
  for (int fd : {frames[0], output[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (rc != 0) {
    for (int fd : {frames[1], output[0]}) {
      if (fd >= 0) ::close(fd);
    }
    pid_ = -1;
    // posix_spawnp returns its error number, so rc is reported rather than errno.
    throw OutputError("cannot start " + program + ": " + std::strerror(rc));
  }
  frames_ = frames[1];
  output_ = output[0];
}

Ffmpeg::~Ffmpeg() {
  // Closing its input lets it end on its own and say why it failed, if it did.
  finish();
}

bool Ffmpeg::finish() {
  // Closed before the wait, because a child reading frames ends only at end of file; waiting first
  // could hang both. A second call finds pid_ at -1 and returns false, which lets the destructor
  // follow an explicit finish().
  if (frames_ >= 0) ::close(frames_);
  if (output_ >= 0) ::close(output_);
  frames_ = output_ = -1;
  if (pid_ <= 0) return false;
  // Waited for without reaping, so that its number is not reused while a
  // signal may still stop it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    SignalsHeld held;
    releaseChild(slot_);
    slot_ = -1;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Ffmpeg::readOutput(const std::vector<std::string>& arguments, const std::string& program, bool& ok) {
  Ffmpeg run;
  run.start(arguments, false, true, program);
  std::string text;
  char chunk[4096];
  for (;;) {
    // Drained to the end before finish() waits, since a child blocked on a full pipe would never
    // exit.
    const ssize_t n = ::read(run.output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ok = run.finish();
  return text;
}

int64_t videoFrames(const std::string& path) {
  bool ok = false;
  const std::string text = Ffmpeg::readOutput({"-v", "error", "-select_streams", "v:0", "-count_packets",
                                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                                              "ffprobe", ok);
  char* end = nullptr;
  const long long frames = std::strtoll(text.c_str(), &end, 10);
  // Text without a leading number leaves end at the start and gives -1, as does a failed run;
  // "250" gives 250.
  return ok && end != text.c_str() ? frames : -1;
}

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string rest = path;
  size_t start = 0;
  // The <= lets a trailing empty element count as the current directory: for "/bin:" the second
  // pass starts at 5, the string's size.
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const std::string dir = rest.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace hosts
