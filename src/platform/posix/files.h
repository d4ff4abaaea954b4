// SPDX-License-Identifier: MIT
// Files on POSIX systems: opening with the sharing rules of the program
// (others may read an open file but not write it), block transfers, and
// the kind of an opened handle.
//
// Opening for writing a file that this process holds open for reading is
// refused with kErrorSharingViolation before the file changes, when the two
// may share a byte of storage (storage/storage.h): the same regular file or
// FIFO, or block devices, file systems and files stacked on one another.
// Character devices may be both. Nothing changes before the decision: an
// output that is there is decided through an O_PATH look, before the open
// for writing (which may change it: an overlay copies it up); a file that
// does not exist yet, also where a symbolic link names it, is decided from
// the folder the kernel would make it in, before it is made, and is made
// there with O_EXCL, so that a run refused later removes only what it made.
// Advisory locks (flock) keep other processes off as well. A FIFO is opened
// for reading without waiting for a writer, so that the same FIFO as the
// output is refused at once; the opening of a regular output waits for the
// writer before it creates or truncates anything, or else the first read
// does.
// A path that names a descriptor the process was started with
// (named_handle.h) is a copy of that descriptor, never a file opened anew.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/fifo_wait.h"

namespace eqtail::platform::posix {

Handle OpenFileForReading(const char* path);
Handle OpenFileForWriting(const char* path);
namespace detail {
// ReadFile where the plain read does not do: the first read of that FIFO
// (error 0), or a read that failed with the error number `error`.
bool ReadOtherwise(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got, int error);
// WriteFile after a write that did not take the whole buffer at once:
// `count` is what it answered (a count, or an error number negated). The
// rest is written, an interrupted call asked again.
bool FinishWrite(int fd, const void* buffer, std::uint32_t size, long count);
}  // namespace detail

// One read of up to `size` bytes; an interrupted read is asked again. The
// common case, a read that does not fail, is inline: a compare with the
// FIFO still waiting for its writer, the system call, and a compare of
// its answer.
inline bool ReadFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  const int fd = static_cast<int>(handle);
  if (fd == g_fifo_without_writer) [[unlikely]] {
    return detail::ReadOtherwise(handle, buffer, size, got, 0);
  }
  const ssize_t count = read(fd, buffer, size);
  if (count < 0) [[unlikely]] {
    return detail::ReadOtherwise(handle, buffer, size, got, errno);
  }
  *got = static_cast<std::uint32_t>(count);
  return true;
}

// Writes all `size` bytes (as WriteAll does). The common case, one write
// that takes them all, is inline: the system call and a compare of its
// answer.
inline bool WriteFile(Handle handle, const void* buffer, std::uint32_t size) {
  if (size == 0) return true;
  const int fd = static_cast<int>(handle);
  const ssize_t count = write(fd, buffer, size);
  if (count == static_cast<ssize_t>(size)) [[likely]]
    return true;
  return detail::FinishWrite(fd, buffer, size, count < 0 ? -errno : count);
}
bool CloseFile(Handle handle);
FileKind KindOfFile(Handle handle);

}  // namespace eqtail::platform::posix
