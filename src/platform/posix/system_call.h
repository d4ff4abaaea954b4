// SPDX-License-Identifier: MIT
// The read and write system calls as the block transfers make them: each
// answers the count, or the error number negated. On x86-64 Linux they are
// made directly, without the C library's wrapper: the kernel keeps every
// argument register, so a caller that takes its arguments up again after a
// failed call (to ask again) saves nothing around the call. Elsewhere they
// are the C library's.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#define EQTAIL_DIRECT_SYSTEM_CALLS 1
#endif

namespace eqtail::platform::posix {

#if defined(EQTAIL_DIRECT_SYSTEM_CALLS)
namespace detail {
// The kernel takes the call's number and arguments in rax, rdi, rsi and
// rdx, answers in rax, and changes rcx and r11; the memory the call reads
// or writes is the buffer's.
inline long SystemCall(long number, long first, long second, long third) {
  long answer;
  asm volatile("syscall"
               : "=a"(answer)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return answer;
}
}  // namespace detail

inline long ReadCall(int fd, void* buffer, std::size_t size) {
  return detail::SystemCall(SYS_read, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
}

inline long WriteCall(int fd, const void* buffer, std::size_t size) {
  return detail::SystemCall(SYS_write, fd, reinterpret_cast<long>(buffer), static_cast<long>(size));
}
#else
inline long ReadCall(int fd, void* buffer, std::size_t size) {
  const ssize_t count = read(fd, buffer, size);
  return count < 0 ? -errno : static_cast<long>(count);
}

inline long WriteCall(int fd, const void* buffer, std::size_t size) {
  const ssize_t count = write(fd, buffer, size);
  return count < 0 ? -errno : static_cast<long>(count);
}
#endif

}  // namespace eqtail::platform::posix
