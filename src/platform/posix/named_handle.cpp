// SPDX-License-Identifier: MIT
#include "platform/posix/named_handle.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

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

bool OnProcfs(int folder) {
  struct statfs system;
  return Calls().fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The thread group (the process) that the procfs folder of a process or
// thread, open at `folder`, belongs to: the "Tgid:" line of its status
// (Documentation/filesystems/proc.rst, "status"); -1 where it cannot be
// read.
long ThreadGroup(int folder) {
  char text[512];
  if (ReadShortFile(folder, "status", text, sizeof text) <= 0) return -1;
  const char* line = std::strstr(text, "\nTgid:");
  if (line == nullptr) return -1;
  line += 6;
  while (*line == '\t' || *line == ' ') ++line;
  char number[16];
  const std::size_t length = std::strspn(line, "0123456789");
  if (length == 0 || length >= sizeof number) return -1;
  std::memcpy(number, line, length);
  number[length] = '\0';
  return Number(number);
}

// Whether the procfs folder open at `folder` is a descriptor folder of
// this process, in whichever instance of procfs reached it (/proc, a
// second one mounted elsewhere, one with hidepid) and by whichever way
// (self, thread-self, the pid, task/<tid>): its parent's "fd" entry, where
// the parent's status names this process's thread group.
bool IsOwnDescriptorFolder(int folder) {
  struct stat info;
  struct stat entry;
  if (!sys::FStat(folder, &info) || !sys::StatAt(folder, "../fd", &entry, AT_SYMLINK_NOFOLLOW) ||
      info.st_dev != entry.st_dev || info.st_ino != entry.st_ino) {
    return false;
  }
  const int parent = sys::OpenAt(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const long group = ThreadGroup(parent);
  sys::Close(parent);
  return group >= 0 && group == Calls().getpid();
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
    if (OnProcfs(folder)) {
      // Other links of procfs (another process's descriptors, /proc/self
      // itself) are the kernel's to follow, not their text's.
      if (IsOwnDescriptorFolder(folder)) result = static_cast<int>(Number(last));
      break;
    }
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
