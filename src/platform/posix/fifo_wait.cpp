// SPDX-License-Identifier: MIT
#include "platform/posix/fifo_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {

// Waits in poll for a FIFO's writer, then drops O_NONBLOCK so that later reads block.
int g_fifo_without_writer = -1;

bool NamesFifo(const char* path) {
  struct stat info;
  return sys::Stat(path, &info) && S_ISFIFO(info.st_mode);
}

bool ReadsWait(int fd) {
  int flags = sys::Fcntl(fd, F_GETFL);
  return flags != -1 && sys::Fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WaitForWriter(int fd) {
  // Cleared before the wait, so it stays -1 even when poll fails.
  g_fifo_without_writer = -1;
  struct pollfd ready = {fd, POLLIN, 0};
  // poll reports a hang-up unasked, so a writer that left without writing also ends the wait.
  while (Calls().poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return ReadsWait(fd);
}

}  // namespace eqtail::platform::posix
