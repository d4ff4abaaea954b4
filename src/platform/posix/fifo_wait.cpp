// SPDX-License-Identifier: MIT
#include "platform/posix/fifo_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/files.h"

namespace eqtail::platform::posix {

bool NamesFifo(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
}

bool ReadsWait(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WaitForWriter(int fd) {
  detail::g_fifo_without_writer = -1;
  struct pollfd ready = {fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return ReadsWait(fd);
}

}  // namespace eqtail::platform::posix
