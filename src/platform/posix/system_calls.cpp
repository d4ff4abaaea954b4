// SPDX-License-Identifier: MIT
#include "platform/posix/system_calls.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace eqtail::platform::posix {
namespace {

long SystemWrite(int fd, const void* bytes, unsigned long size, int* error) {
  const ssize_t count = write(fd, bytes, size);
  if (count < 0) *error = errno;
  return count;
}

// Constant-initialized, so that it holds before any constructor runs.
constexpr SystemCalls kSystem = {&flock, &SystemWrite};
SystemCalls g_calls = kSystem;

}  // namespace

SystemCalls DefaultSystemCalls() {
  return kSystem;
}

const SystemCalls& Calls() {
  return g_calls;
}

SystemCalls SetSystemCalls(const SystemCalls& calls) {
  const SystemCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

}  // namespace eqtail::platform::posix
