// SPDX-License-Identifier: MIT
// Writing a whole buffer through a POSIX-style write call.
#pragma once

#include <cstdint>

namespace eqtail::platform::posix {

// Writes all `size` bytes through the table's write call (system_calls.h):
// a short write is continued, an interrupted one retried. Returns 0 when every byte was written,
// otherwise the errno of the failed call (EIO when the system accepted nothing without an error).
int WriteAll(int fd, const void* bytes, std::uint32_t size);

}  // namespace eqtail::platform::posix
