// SPDX-License-Identifier: MIT
// Short text files of sysfs (Documentation/filesystems/sysfs.rst: one
// value a file, ended by a line end).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/assertion.h"
#include "platform/posix/storage/layers.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {

// Zero from ReadShortFile fails like a negative answer, so an empty file never passes as a line.
bool ReadLine(const char* path, char* text, std::size_t size) {
  if (ReadShortFile(AT_FDCWD, path, text, size) <= 0) return false;
  text[std::strcspn(text, "\n")] = '\0';
  return true;
}

bool ReadNumber(const char* path, std::uint64_t* number) {
  char text[32];
  if (!ReadLine(path, text, sizeof text)) return false;
  unsigned long long value = 0;
  int used = 0;
  // %n is not counted in sscanf's result; it stores where parsing stopped. "2048" leaves `used` at
  // 4, on the terminator, while "12 kB" stops at 2 and is refused with `*number` untouched.
  if (std::sscanf(text, "%llu%n", &value, &used) != 1 || text[used] != '\0') return false;
  *number = value;
  return true;
}

bool ReadDeviceNumber(const char* path, dev_t* device) {
  char text[32];
  if (!ReadLine(path, text, sizeof text)) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  int used = 0;
  // Both numbers must convert and end the line: "8:1" gives 2 conversions and `used` 3.
  if (std::sscanf(text, "%u:%u%n", &major_number, &minor_number, &used) != 2 ||
      text[used] != '\0') {
    return false;
  }
  *device = makedev(major_number, minor_number);
  return true;
}

// Returns `path` so that a call can stand as a reader's argument; the next call with the same
// buffer overwrites it. Device 8:1 with leaf "start" ends in "8:1/start".
const char* DevicePath(char* path, std::size_t size, dev_t device, const char* leaf) {
  const int written =
      std::snprintf(path, size, "%s/%u:%u/%s", kBlockFolder, major(device), minor(device), leaf);
  // Every caller's buffer holds the folder, two numbers and its leaf.
  EQTAIL_PLATFORM_ASSERT(written > 0 && static_cast<std::size_t>(written) < size);
  static_cast<void>(written);
  return path;
}

// A failed Stat counts as absence, on which AddPartitionBelow answers false and adds no key.
bool Exists(const char* path) {
  struct stat info;
  return sys::Stat(path, &info);
}

}  // namespace eqtail::platform::posix::storage
