// SPDX-License-Identifier: MIT
#include "platform/posix/storage/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/storage/mount_table.h"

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

void AddBlockDevice(dev_t device, int fd, std::uint64_t begin, std::uint64_t end, int depth,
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
  AddBlockDevice(disk, -1, begin, end, depth + 1, storage);
  return true;
}

// A device number as the kernel encodes it for user space in 64 bits
// (huge_encode_dev, include/linux/kdev_t.h): the loop driver's lo_device.
dev_t DecodeDevice(std::uint64_t encoded) {
  const auto major_number = static_cast<unsigned>((encoded & 0xfff00) >> 8);
  const auto minor_number = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
  return makedev(major_number, minor_number);
}

// Opens block device `device` by the node in /dev that sysfs names for it
// (DEVNAME in its uevent), checked to be that device; -1 where it cannot.
int OpenDeviceNode(dev_t device) {
  char path[512];
  char text[512];
  int fd = open(DevicePath(path, sizeof path, device, "uevent"), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t count = read(fd, text, sizeof text - 1);
  close(fd);
  if (count <= 0) return -1;
  text[count] = '\0';
  const char* name = std::strstr(text, "DEVNAME=");
  if (name == nullptr) return -1;
  name += 8;
  const std::size_t length = std::strcspn(name, "\n");
  if (std::snprintf(path, sizeof path, "/dev/%.*s", static_cast<int>(length), name) >=
      static_cast<int>(sizeof path)) {
    return -1;
  }
  fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The loop driver's own answer (LOOP_GET_STATUS64, include/uapi/linux/loop.h).
bool AskLoopDriver(dev_t device, int fd, LoopStatus* status) {
  const int node = fd >= 0 ? -1 : OpenDeviceNode(device);
  if (fd < 0 && node < 0) return false;
  struct loop_info64 info;
  std::memset(&info, 0, sizeof info);
  const bool asked = ioctl(fd >= 0 ? fd : node, LOOP_GET_STATUS64, &info) == 0;
  if (node >= 0) close(node);
  if (!asked) return false;
  status->backing_device = DecodeDevice(info.lo_device);
  status->backing_inode = static_cast<ino_t>(info.lo_inode);
  status->offset = info.lo_offset;
  status->size_limit = info.lo_sizelimit;
  return true;
}

LoopStatusCall g_loop_status = &AskLoopDriver;

// A loop device: the range from its offset, up to its size limit (0: no
// limit) rounded down to whole sectors as the driver sizes the device, of
// the backing file or device that the driver holds. The driver knows that
// file by device and inode; its path in sysfs is only asked whether the
// file is a device node, and only where it still names that very file.
bool AddLoopBacking(dev_t device, int fd, std::uint64_t begin, std::uint64_t end, int depth,
                    Storage* storage) {
  char path[512];
  if (!Exists(DevicePath(path, sizeof path, device, "loop"))) return false;
  LoopStatus status;
  if (!g_loop_status(device, fd, &status)) {
    storage->unknown = true;
    return true;
  }
  const std::uint64_t limit = status.size_limit / kSectorSize * kSectorSize;
  MapDown(status.offset, limit == 0 ? kToTheEnd : limit, &begin, &end);
  char backing[4096];
  struct stat info;
  const bool named = ReadLine(DevicePath(path, sizeof path, device, "loop/backing_file"), backing,
                              sizeof backing) &&
                     stat(backing, &info) == 0 && info.st_dev == status.backing_device &&
                     info.st_ino == status.backing_inode;
  if (named && S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, -1, begin, end, depth + 1, storage);
    return true;
  }
  Add(storage, {false, false, status.backing_device, status.backing_inode, begin, end});
  // A backing file that its path no longer names may be a device node.
  if (!named || !S_ISREG(info.st_mode)) storage->unknown = true;
  return true;
}

// Device-mapper and md devices list their members; which of their bytes
// are in use is not read, so each member counts whole. A device without
// the folder has none; a folder that cannot be read leaves them unknown.
void AddMembers(dev_t device, int depth, Storage* storage) {
  char path[512];
  DIR* folder = opendir(DevicePath(path, sizeof path, device, "slaves"));
  if (folder == nullptr) {
    if (errno != ENOENT) storage->unknown = true;
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char leaf[320];
    std::snprintf(leaf, sizeof leaf, "slaves/%s/dev", entry->d_name);
    dev_t member = 0;
    if (ReadDeviceNumber(DevicePath(path, sizeof path, device, leaf), &member)) {
      AddBlockDevice(member, -1, 0, kToTheEnd, depth + 1, storage);
    } else {
      storage->unknown = true;
    }
  }
  closedir(folder);
}

// `fd`: the device open, where it is the one the program opened; -1 below.
void AddBlockDevice(dev_t device, int fd, std::uint64_t begin, std::uint64_t end, int depth,
                    Storage* storage) {
  Add(storage, {true, false, device, 0, begin, end});
  char path[512];
  if (depth > kMaxDepth || !Exists(DevicePath(path, sizeof path, device, "dev"))) {
    storage->unknown = true;
    return;
  }
  if (AddPartitionBelow(device, begin, end, depth, storage)) return;
  if (AddLoopBacking(device, fd, begin, end, depth, storage)) return;
  AddMembers(device, depth, storage);
}

// Overlay's file system type (include/uapi/linux/magic.h).
constexpr long kOverlayMagic = 0x794c7630;

// The block device that holds the file system of the regular file in
// `storage`, with what lies under it, and the same file in the layers of
// an overlay. What cannot be read leaves the storage unknown.
void AddFileSystemBelow(Storage* storage) {
  storage->below_pending = false;
  const dev_t device = storage->file_system;
  char path[512];
  MountFacts facts;
  if (Exists(DevicePath(path, sizeof path, device, "dev"))) {
    AddBlockDevice(device, -1, 0, kToTheEnd, 1, storage);
  } else if (!FindMount(device, nullptr, &facts)) {
    storage->unknown = true;
  } else if (struct stat source; facts.found && facts.source[0] == '/' &&
                                 stat(facts.source, &source) == 0 && S_ISBLK(source.st_mode)) {
    // A file system whose device number is not its device's (btrfs).
    AddBlockDevice(source.st_rdev, -1, 0, kToTheEnd, 1, storage);
  }
  struct statfs system;
  if (major(device) != 0 || storage->fd < 0 || fstatfs(storage->fd, &system) != 0 ||
      system.f_type != kOverlayMagic) {
    return;
  }
  char link[64];
  char file[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", storage->fd);
  const ssize_t length = readlink(link, file, sizeof file - 1);
  if (length <= 0 || !FindMount(device, (file[length] = '\0', file), &facts) || !facts.found ||
      facts.layers_cut) {
    storage->unknown = true;
    return;
  }
  for (int i = 0; i < facts.layer_count; ++i) {
    struct stat layer;
    if (stat(facts.layers[i], &layer) == 0) {
      Add(storage, {false, false, layer.st_dev, layer.st_ino, 0, kToTheEnd});
    }
  }
}

// Whether `file`'s file system must be looked up to compare it with
// `other`: against a block device, and against a file of another file
// system where one of the two is not on a block device (an overlay and
// its layers).
bool NeedsBelow(const Storage& file, const Storage& other) {
  if (!file.below_pending || other.count == 0) return false;
  if (other.keys[0].block) return true;
  // Another regular file (keys[0] neither a block device nor a FIFO).
  return !other.keys[0].block && !other.keys[0].fifo && other.file_system != file.file_system &&
         (major(file.file_system) == 0 || major(other.file_system) == 0);
}

bool Overlap(const StorageKey& a, const StorageKey& b) {
  return a.block == b.block && a.device == b.device && a.inode == b.inode && a.begin < b.end &&
         b.begin < a.end;
}

// Unknown storage may share a byte with every key but a FIFO's.
bool HasBytes(const Storage& storage) {
  for (int i = 0; i < storage.count; ++i) {
    if (!storage.keys[i].fifo) return true;
  }
  return false;
}

}  // namespace

void StorageOf(const struct stat& info, int fd, Storage* storage) {
  storage->count = 0;
  storage->unknown = false;
  storage->below_pending = false;
  storage->file_system = info.st_dev;
  storage->fd = fd;
  if (S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)) return;
  if (S_ISBLK(info.st_mode)) {
    AddBlockDevice(info.st_rdev, fd, 0, kToTheEnd, 0, storage);
  } else {
    const bool fifo = S_ISFIFO(info.st_mode);
    Add(storage, {false, fifo, info.st_dev, info.st_ino, 0, kToTheEnd});
    storage->below_pending = !fifo;
  }
}

bool SharesStorage(Storage a, Storage b) {
  const bool a_needs = NeedsBelow(a, b);
  if (NeedsBelow(b, a)) AddFileSystemBelow(&b);
  if (a_needs) AddFileSystemBelow(&a);
  if ((a.unknown && HasBytes(b)) || (b.unknown && HasBytes(a))) return true;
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

LoopStatusCall SetLoopStatusCall(LoopStatusCall call) {
  LoopStatusCall previous = g_loop_status;
  g_loop_status = call != nullptr ? call : &AskLoopDriver;
  return previous;
}

}  // namespace eqtail::platform::posix
