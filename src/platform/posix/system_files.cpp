// SPDX-License-Identifier: MIT
#include "platform/posix/system_files.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {

long ReadShortFile(int folder, const char* path, char* text, std::size_t size) {
  const int fd = sys::OpenAt(folder, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  long count;
  do {
    // One byte is kept for the NUL: with a `size` of 16 at most 15 bytes are read. `size` must be
    // at least 1, since 0 - 1 wraps to a huge count.
    count = sys::Read(fd, text, size - 1);
  } while (count < 0 && errno == EINTR);
  // Closing may overwrite errno, so the read's error is kept across it.
  const int error = errno;
  sys::Close(fd);
  if (count < 0) {
    errno = error;
    return -1;
  }
  text[count] = '\0';
  return count;
}

bool ForEachEntry(const char* path, bool (*each)(const char* name, void* context), void* context) {
  const int fd = sys::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Records of getdents64(2): struct linux_dirent64, which glibc's
  // dirent64 lays out the same way (d_reclen, d_name).
  alignas(dirent64) char entries[4096];
  bool listed = true;
  for (bool more = true; more;) {
    const long count = Calls().getdents64(fd, entries, sizeof entries);
    // 0 is the end of the folder, a negative count an error; a stop asked for by `each` leaves
    // `listed` true.
    if (count <= 0) {
      listed = count == 0;
      break;
    }
    for (long at = 0; at < count && more;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      // Advanced before the name is tested, so that the `continue` below cannot meet the same
      // record again.
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      more = each(name, context);
    }
  }
  const int error = errno;
  sys::Close(fd);
  errno = error;
  return listed;
}

}  // namespace eqtail::platform::posix
