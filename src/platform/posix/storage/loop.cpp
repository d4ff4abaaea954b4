// SPDX-License-Identifier: MIT
// A loop device rests on a range of the file or device that the loop
// driver holds. The driver itself answers which (LOOP_GET_STATUS64,
// include/uapi/linux/loop.h): the backing file's device and inode, the
// offset and the size limit. sysfs prints the backing file's path
// (/sys/block/loopN/loop/backing_file, Documentation/ABI/testing/
// sysfs-block-loop); that path is used only where it still names the very
// file the driver holds, to ask whether it is a device node and to reach
// the file system it lies in.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/storage/layers.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {
namespace {

// The loop driver sizes its device in 512-byte sectors (drivers/block/
// loop.c turns the byte count into sectors with a shift right by 9).
constexpr std::uint64_t kSectorSize = 512;

// Opens block device `device` by the node in /dev that sysfs names for it
// (DEVNAME in its uevent), checked to be that device; -1 where it cannot.
int OpenDeviceNode(dev_t device) {
  char path[512];
  char text[512];
  if (ReadShortFile(AT_FDCWD, DevicePath(path, sizeof path, device, "uevent"), text, sizeof text) <=
      0) {
    return -1;
  }
  const char* name = std::strstr(text, "DEVNAME=");
  if (name == nullptr) return -1;
  name += 8;
  const std::size_t length = std::strcspn(name, "\n");
  if (std::snprintf(path, sizeof path, "/dev/%.*s", static_cast<int>(length), name) >=
      static_cast<int>(sizeof path)) {
    return -1;
  }
  const int fd = sys::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info;
  if (fd >= 0 && (!sys::FStat(fd, &info) || !S_ISBLK(info.st_mode) || info.st_rdev != device)) {
    sys::Close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

dev_t DecodeDevice(std::uint64_t encoded) {
  const auto major_number = static_cast<unsigned>((encoded & 0xfff00) >> 8);
  const auto minor_number = static_cast<unsigned>((encoded & 0xff) | ((encoded >> 12) & 0xfff00));
  return makedev(major_number, minor_number);
}

bool AskLoopDriver(dev_t device, int fd, LoopStatus* status) {
  struct loop_info64 info;
  std::memset(&info, 0, sizeof info);
  // Through the device the program opened, or else through its node in
  // /dev (also where an O_PATH descriptor cannot be opened again for want
  // of /proc).
  bool asked = fd >= 0 && AskByIoctl(fd, LOOP_GET_STATUS64, &info);
  if (!asked) {
    const int node = OpenDeviceNode(device);
    if (node < 0) return false;
    asked = Calls().ioctl(node, LOOP_GET_STATUS64, &info) == 0;
    sys::Close(node);
  }
  if (!asked) return false;
  status->backing_device = DecodeDevice(info.lo_device);
  status->backing_inode = static_cast<ino_t>(info.lo_inode);
  status->backing_rdevice = DecodeDevice(info.lo_rdevice);
  status->offset = info.lo_offset;
  status->size_limit = info.lo_sizelimit;
  return true;
}

// The range from the loop's offset, up to its size limit (0: no limit)
// rounded down to whole sectors as the driver sizes the device.
bool AddLoopBacking(const Walk& walk, dev_t device, int fd, std::uint64_t begin,
                    std::uint64_t end) {
  char path[512];
  if (!Exists(DevicePath(path, sizeof path, device, "loop"))) return false;
  LoopStatus status;
  if (!AskLoopDriver(device, fd, &status)) {
    walk.storage->unknown = true;
    return true;
  }
  const std::uint64_t limit = status.size_limit / kSectorSize * kSectorSize;
  MapDown(status.offset, limit == 0 ? kToTheEnd : limit, &begin, &end);
  char backing[4096];
  int file = -1;
  struct stat info;
  if (ReadLine(DevicePath(path, sizeof path, device, "loop/backing_file"), backing,
               sizeof backing)) {
    file = sys::Open(backing, O_PATH | O_CLOEXEC);
    if (file >= 0 && (!sys::FStat(file, &info) || info.st_dev != status.backing_device ||
                      info.st_ino != status.backing_inode)) {
      sys::Close(file);
      file = -1;
    }
  }
  // A device node: the driver names the device it stands for, whatever
  // its path (lo_rdevice).
  if ((file >= 0 && S_ISBLK(info.st_mode)) || (file < 0 && status.backing_rdevice != 0)) {
    if (file >= 0) sys::Close(file);
    AddBlockDevice(walk, file >= 0 ? info.st_rdev : status.backing_rdevice, -1, begin, end);
    return true;
  }
  Add(walk,
      {StorageKey::Kind::kFile, false, status.backing_device, status.backing_inode, begin, end});
  if (file >= 0 && S_ISREG(info.st_mode)) {
    // The file lies inside a file system of its own, which rests on more
    // (a walk that stays outside follows only an overlay's layer files).
    AddFileSystem(walk, status.backing_device, file, status.backing_inode);
  } else if (walk.outside) {
    // What holds the file lies inside a file system.
  } else if (file < 0 && major(status.backing_device) != 0 &&
             BlockDeviceListed(status.backing_device)) {
    // A file that its path no longer reaches (a host's path, seen from a
    // container): it lies in the file system of its device, which rests
    // on that block device.
    AddBlockDevice({walk.storage, true, walk.depth + 1, false}, status.backing_device, -1, 0,
                   kToTheEnd);
  } else {
    // Neither reached nor on a listed device: what holds it is unknown.
    walk.storage->unknown = true;
  }
  if (file >= 0) sys::Close(file);
  return true;
}

}  // namespace eqtail::platform::posix::storage
