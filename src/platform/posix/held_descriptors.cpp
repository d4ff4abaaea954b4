// SPDX-License-Identifier: MIT
#include "platform/posix/held_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/error_map.h"
#include "platform/posix/named_handle.h"
#include "platform/posix/process.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {
namespace {

// The descriptors this process opened itself, and still holds. A path such
// as /proc/self/fd/3 that names one of them is no handle held from
// start-up: it is opened anew, and refused like any other path to a file
// that is open for reading.
constexpr int kMaxOwn = 8;
int g_own[kMaxOwn];
int g_own_count = 0;

}  // namespace

bool RememberOwn(int fd) {
  if (g_own_count == kMaxOwn) return false;
  g_own[g_own_count++] = fd;
  return true;
}

void ForgetOwn(int fd) {
  for (int i = 0; i < g_own_count; ++i) {
    if (g_own[i] == fd) {
      g_own[i] = g_own[--g_own_count];
      return;
    }
  }
}

bool IsOwn(int fd) {
  for (int i = 0; i < g_own_count; ++i) {
    if (g_own[i] == fd) return true;
  }
  return false;
}

// The descriptor that `path` names (named_handle.h) where the process has
// held it since it started; -1 where the path is to be opened as a path.
int HeldDescriptor(const char* path) {
  int fd = NamedDescriptor(path);
  return fd >= 0 && !IsOwn(fd) ? fd : -1;
}

// A handle of its own on descriptor `fd`, which `path` named: a copy that
// shares the descriptor's open file (its position, its append mode, its
// kind), so that nothing is opened anew or truncated, and closing the
// channel leaves the descriptor as it was given. `access` is O_RDONLY or
// O_WRONLY. File not found where the process holds no such descriptor (a
// standard one closed at start-up among them), as for a path that names
// no file; access denied where the descriptor was not opened for `access`,
// or opened for no transfer at all (O_PATH, whose access bits read as
// O_RDONLY).
int CopyHeldDescriptor(int fd, int access, struct stat* info) {
  const int flags = ClosedAtStart(fd) ? -1 : sys::Fcntl(fd, F_GETFL);
  if (flags == -1) {
    SetLastError(kErrorFileNotFound);
    return -1;
  }
  const int mode = flags & O_ACCMODE;
  if ((flags & O_PATH) != 0 || (mode != O_RDWR && mode != access)) {
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  // Above the standard descriptors, which are all filled (process.h).
  int copy = sys::Fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    SetLastErrno(errno);
    return -1;
  }
  if (!sys::FStat(copy, info)) {
    const int error = errno;
    sys::Close(copy);
    SetLastErrno(error);
    return -1;
  }
  if (!RememberOwn(copy)) {
    sys::Close(copy);
    SetLastError(kErrorTooManyOpenFiles);
    return -1;
  }
  return copy;
}

}  // namespace eqtail::platform::posix
