// SPDX-License-Identifier: MIT
#include "platform/posix/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace eqtail::platform::posix {
namespace {

constexpr std::uint64_t kToTheEnd = UINT64_MAX;
constexpr std::uint64_t kSectorSize = 512;  // sysfs counts partitions in these

const char* g_block_folder = "/sys/dev/block";

std::uint64_t AddSaturating(std::uint64_t a, std::uint64_t b) {
  return a > kToTheEnd - b ? kToTheEnd : a + b;
}

// The range [begin, end) of a device that rests on the bytes from `offset`
// on, `length` long (kToTheEnd: as far as the lower layer goes), of the
// device or file below: where those bytes lie below.
void MapDown(std::uint64_t offset, std::uint64_t length, std::uint64_t* begin, std::uint64_t* end) {
  if (*end > length) *end = length;
  *begin = AddSaturating(offset, *begin);
  *end = AddSaturating(offset, *end);
}

void Add(Storage* storage, const StorageKey& key) {
  if (storage->count == kMaxKeys) {
    storage->unknown = true;
    return;
  }
  storage->keys[storage->count++] = key;
}

// Reads the short text file at `path` into `text` as a string, its line
// end removed. False when it cannot be read.
bool ReadLine(const char* path, char* text, std::size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t count = read(fd, text, size - 1);
  close(fd);
  if (count <= 0) return false;
  text[count] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  return true;
}

bool ReadNumber(const char* path, std::uint64_t* number) {
  char text[32];
  if (!ReadLine(path, text, sizeof text)) return false;
  unsigned long long value = 0;
  int used = 0;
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
  if (std::sscanf(text, "%u:%u%n", &major_number, &minor_number, &used) != 2 ||
      text[used] != '\0') {
    return false;
  }
  *device = makedev(major_number, minor_number);
  return true;
}

// The path of `leaf` in the sysfs folder of block device `device`.
const char* DevicePath(char* path, std::size_t size, dev_t device, const char* leaf) {
  std::snprintf(path, size, "%s/%u:%u/%s", g_block_folder, major(device), minor(device), leaf);
  return path;
}

bool Exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

void AddBlockDevice(dev_t device, std::uint64_t begin, std::uint64_t end, int depth,
                    Storage* storage);

// A partition: the range [start, start + size) of its disk.
bool AddPartitionBelow(dev_t device, std::uint64_t begin, std::uint64_t end, int depth,
                       Storage* storage) {
  char path[512];
  if (!Exists(DevicePath(path, sizeof path, device, "partition"))) return false;
  std::uint64_t start = 0;
  std::uint64_t sectors = 0;
  dev_t disk = 0;
  if (!ReadNumber(DevicePath(path, sizeof path, device, "start"), &start) ||
      !ReadNumber(DevicePath(path, sizeof path, device, "size"), &sectors) ||
      !ReadDeviceNumber(DevicePath(path, sizeof path, device, "../dev"), &disk)) {
    storage->unknown = true;
    return true;
  }
  MapDown(start * kSectorSize, sectors * kSectorSize, &begin, &end);
  AddBlockDevice(disk, begin, end, depth + 1, storage);
  return true;
}

// A loop device: the range from its offset, up to its size limit (0: no
// limit), of its backing file or device.
bool AddLoopBacking(dev_t device, std::uint64_t begin, std::uint64_t end, int depth,
                    Storage* storage) {
  char path[512];
  char backing[4096];
  if (!ReadLine(DevicePath(path, sizeof path, device, "loop/backing_file"), backing,
                sizeof backing)) {
    // Not a loop device (or one with nothing attached) when it has no loop
    // folder; a loop device whose backing cannot be read otherwise.
    if (!Exists(DevicePath(path, sizeof path, device, "loop"))) return false;
    storage->unknown = true;
    return true;
  }
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  struct stat info;
  if (!ReadNumber(DevicePath(path, sizeof path, device, "loop/offset"), &offset) ||
      !ReadNumber(DevicePath(path, sizeof path, device, "loop/sizelimit"), &limit) ||
      stat(backing, &info) != 0) {
    storage->unknown = true;  // among others, a backing file that is gone
    return true;
  }
  MapDown(offset, limit == 0 ? kToTheEnd : limit, &begin, &end);
  if (S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, begin, end, depth + 1, storage);
  } else if (S_ISREG(info.st_mode)) {
    Add(storage, {false, info.st_dev, info.st_ino, begin, end});
  } else {
    storage->unknown = true;
  }
  return true;
}

// Device-mapper and md devices list their members; which of their bytes
// are in use is not read, so each member counts whole.
void AddMembers(dev_t device, int depth, Storage* storage) {
  char path[512];
  DIR* folder = opendir(DevicePath(path, sizeof path, device, "slaves"));
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char leaf[320];
    std::snprintf(leaf, sizeof leaf, "slaves/%s/dev", entry->d_name);
    dev_t member = 0;
    if (ReadDeviceNumber(DevicePath(path, sizeof path, device, leaf), &member)) {
      AddBlockDevice(member, 0, kToTheEnd, depth + 1, storage);
    } else {
      storage->unknown = true;
    }
  }
  closedir(folder);
}

void AddBlockDevice(dev_t device, std::uint64_t begin, std::uint64_t end, int depth,
                    Storage* storage) {
  Add(storage, {true, device, 0, begin, end});
  char path[512];
  if (depth > kMaxDepth || !Exists(DevicePath(path, sizeof path, device, "dev"))) {
    storage->unknown = true;
    return;
  }
  if (AddPartitionBelow(device, begin, end, depth, storage)) return;
  if (AddLoopBacking(device, begin, end, depth, storage)) return;
  AddMembers(device, depth, storage);
}

bool Overlap(const StorageKey& a, const StorageKey& b) {
  return a.block == b.block && a.device == b.device && a.inode == b.inode && a.begin < b.end &&
         b.begin < a.end;
}

}  // namespace

void StorageOf(const struct stat& info, Storage* storage) {
  storage->count = 0;
  storage->unknown = false;
  if (S_ISCHR(info.st_mode)) return;
  if (S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, 0, kToTheEnd, 0, storage);
  } else {
    Add(storage, {false, info.st_dev, info.st_ino, 0, kToTheEnd});
  }
}

bool SharesStorage(const Storage& a, const Storage& b) {
  if ((a.unknown && b.count != 0) || (b.unknown && a.count != 0)) return true;
  for (int i = 0; i < a.count; ++i) {
    for (int j = 0; j < b.count; ++j) {
      if (Overlap(a.keys[i], b.keys[j])) return true;
    }
  }
  return false;
}

const char* SetBlockDeviceFolder(const char* folder) {
  const char* previous = g_block_folder;
  g_block_folder = folder != nullptr ? folder : "/sys/dev/block";
  return previous;
}

}  // namespace eqtail::platform::posix
