// SPDX-License-Identifier: MIT
#include "platform/posix/write_all.h"

#include <cerrno>

#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {

int WriteAll(int fd, const void* bytes, std::uint32_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const long count = Calls().write(fd, next, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (count == 0) return EIO;
    // After 4 of 10 bytes, `next` moves on by 4 and 6 remain.
    next += count;
    size -= static_cast<std::uint32_t>(count);
  }
  return 0;
}

}  // namespace eqtail::platform::posix
