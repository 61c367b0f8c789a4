#pragma once
// Started with standard input, output or error closed, a program would hand
// those numbers to the next files it opens (the X connection, an output), and
// its messages or a child's input would land in them. Each closed one is
// opened on /dev/null before anything else; the bits of the result (1 << fd)
// say which were closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hosts {

inline int openStandardStreams() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1 << fd;
    // open() takes the lowest free number: this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  return closed;
}

}  // namespace hosts
