// SPDX-License-Identifier: MIT
#include "platform/posix/named_handle.h"
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace eqtail::platform::posix {
namespace {

// The number of symbolic links the kernel follows in one lookup
// (MAXSYMLINKS, include/linux/namei.h).
constexpr int kMaxLinks = 40;

// The number that `text` is, all of it: decimal digits, no leading zero
// unless it is "0" (procfs finds no fd/01: name_to_int in fs/proc/fd.c);
// -1 otherwise.
long Number(const char* text) {
  if (*text < '0' || *text > '9') return -1;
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

bool SameFile(const struct stat& a, const char* path) {
  struct stat b;
  return sys::Stat(path, &b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the folder open at `folder` is this process's descriptor folder
// or its thread's (procfs keeps one inode for each while it is in use).
bool IsOwnDescriptorFolder(int folder) {
  struct stat info;
  return sys::FStat(folder, &info) &&
         (SameFile(info, "/proc/self/fd") || SameFile(info, "/proc/thread-self/fd"));
}

bool OnProcfs(int folder) {
  struct statfs system;
  return Calls().fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

int NamedDescriptor(const char* path) {
  char text[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof text) return -1;
  std::memcpy(text, path, length + 1);
  int base = AT_FDCWD;
  int result = -1;
  for (int links = 0; links <= kMaxLinks; ++links) {
    // The folder part, opened by the kernel from where the last link lay
    // (or the working folder), and the last step within it.
    char* slash = std::strrchr(text, '/');
    const char* last = slash == nullptr ? text : slash + 1;
    if (*last == '\0') break;  // "name/": a folder, never a descriptor link
    const char* folder_path = ".";
    if (slash == text) {
      folder_path = "/";
    } else if (slash != nullptr) {
      *slash = '\0';
      folder_path = text;
    }
    const int folder = sys::OpenAt(base, folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base != AT_FDCWD) sys::Close(base);
    base = folder;
    struct stat entry;
    if (folder < 0 || !sys::StatAt(folder, last, &entry, AT_SYMLINK_NOFOLLOW) ||
        !S_ISLNK(entry.st_mode)) {
      break;
    }
    if (IsOwnDescriptorFolder(folder)) {
      result = static_cast<int>(Number(last));
      break;
    }
    // Other links of procfs (another process's descriptors, /proc/self
    // itself) are the kernel's to follow, not their text's.
    if (OnProcfs(folder)) break;
    char target[PATH_MAX];
    const ssize_t got = sys::ReadLinkAt(folder, last, target, sizeof target - 1);
    if (got <= 0) break;
    target[got] = '\0';
    std::memcpy(text, target, static_cast<std::size_t>(got) + 1);
  }
  if (base >= 0) sys::Close(base);
  return result;
}

}  // namespace eqtail::platform::posix
