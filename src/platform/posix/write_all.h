// SPDX-License-Identifier: MIT
// Writing a whole buffer through a POSIX-style write call.
#pragma once

#include <cstdint>

namespace eqtail::platform::posix {

// A write call: the count written, or -1 with the error number in *error.
using RawWrite = long (*)(int fd, const void* bytes, unsigned long size, int* error);

// Writes all `size` bytes: a short write is continued, an interrupted one
// retried. Returns 0 when every byte was written, otherwise the errno of
// the failed call (EIO when the system accepted nothing without an error).
int WriteAll(int fd, const void* bytes, std::uint32_t size, RawWrite raw_write);

}  // namespace eqtail::platform::posix
