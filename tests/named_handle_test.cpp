// SPDX-License-Identifier: MIT
// The paths that name a descriptor the process holds, spelled as the
// kernel and the shells spell them, and nothing else.
#include "platform/posix/named_handle.h"

#include <gtest/gtest.h>

namespace eqtail::platform::posix {
namespace {

long Pid42() {
  return 42;
}

TEST(NamedDescriptor, KnowsTheNamesOfHeldDescriptorsOnly) {
  struct Case {
    const char* path;
    int fd;
  };
  const Case cases[] = {
      {"/dev/stdin", 0},
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/0", 0},
      {"/dev/fd/1", 1},
      {"/dev/fd/12", 12},
      {"/proc/self/fd/1", 1},
      {"/proc/thread-self/fd/2", 2},
      {"/proc/42/fd/3", 3},
      {"/dev/fd/2147483647", 2147483647},
      // Not such a name: opened as a path like any other.
      {"/dev/fd/2147483648", -1},
      {"/proc/43/fd/3", -1},
      {"/proc/042/fd/3", -1},
      {"/dev/fd/01", -1},
      {"/dev/fd/-1", -1},
      {"/dev/fd/+1", -1},
      {"/dev/fd/1/", -1},
      {"/dev/fd/", -1},
      {"/dev/fd", -1},
      {"/dev/stdout/", -1},
      {"/dev/stdouts", -1},
      {"dev/stdout", -1},
      {"//dev/stdout", -1},
      {"/proc/self/fd/x", -1},
      {"/proc/self/fdinfo/1", -1},
      {"/proc/self", -1},
      {"/proc/42", -1},
      {"/proc/12345678901234567890123/fd/1", -1},
      {"in.txt", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NamedDescriptor(c.path, &Pid42), c.fd);
  }
}

}  // namespace
}  // namespace eqtail::platform::posix
