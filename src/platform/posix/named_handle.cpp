// SPDX-License-Identifier: MIT
#include "platform/posix/named_handle.h"

#include <climits>
#include <cstring>

namespace eqtail::platform::posix {
namespace {

// `text` with `prefix` taken off its head, or nullptr when it does not
// start with it.
const char* After(const char* text, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

// The number that `text` is, all of it: decimal digits, no leading zero
// unless it is "0" (the kernel finds no /proc/self/fd/01); -1 otherwise.
long Number(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  if (text[0] == '0' && text[1] != '\0') return -1;
  int value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    const int digit = *text - '0';
    // Past the largest descriptor number: checked before it overflows, on
    // targets whose long is as narrow as int too.
    if (value > (INT_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

int NamedDescriptor(const char* path, long (*own_pid)()) {
  if (std::strcmp(path, "/dev/stdin") == 0) return 0;
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  long fd = Number(After(path, "/dev/fd/"));
  if (fd >= 0) return static_cast<int>(fd);
  const char* process = After(path, "/proc/");
  if (process == nullptr) return -1;
  const char* rest = After(process, "self/fd/");
  if (rest == nullptr) rest = After(process, "thread-self/fd/");
  if (rest == nullptr) {
    // /proc/<pid>/fd/N, for this process's own id only.
    const char* slash = std::strchr(process, '/');
    if (slash == nullptr || slash - process > 20) return -1;
    char id[24];
    std::memcpy(id, process, static_cast<std::size_t>(slash - process));
    id[slash - process] = '\0';
    long pid = Number(id);
    if (pid < 0 || pid != own_pid()) return -1;
    rest = After(slash, "/fd/");
  }
  fd = Number(rest);
  return fd >= 0 ? static_cast<int>(fd) : -1;
}

}  // namespace eqtail::platform::posix
