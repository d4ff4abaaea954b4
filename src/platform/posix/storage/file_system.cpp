// SPDX-License-Identifier: MIT
// What a file system rests on. A file system on a block device carries
// that device's number as st_dev, and sysfs lists it (/sys/dev/block). A
// file system without a device of its own number has an anonymous one
// (major 0; get_anon_bdev, fs/super.c): btrfs and overlays are asked by
// their type (statfs's f_type); tmpfs, proc, network file systems and the
// like rest on nothing of this machine, told by their type alone; any
// other by the source that its line of the mount table names, where that
// is a block device node.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/mount_table.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {

// Taken as 32 bits: the magic numbers are, and f_type is a signed 32-bit
// field on some targets, where a number with the high bit set would not
// compare equal as a wider one.
std::uint32_t AskFileSystemType(int fd) {
  struct statfs system;
  return Calls().fstatfs(fd, &system) == 0 ? static_cast<std::uint32_t>(system.f_type) : 0;
}

// The "mnt_id:" line of /proc/self/fdinfo/<fd> (Documentation/
// filesystems/proc.rst, "fdinfo").
int AskMountId(int fd) {
  char path[64];
  char text[512];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  if (ReadShortFile(AT_FDCWD, path, text, sizeof text) <= 0) return -1;
  const char* line = std::strstr(text, "mnt_id:");
  if (line == nullptr) return -1;
  char* end = nullptr;
  const long id = std::strtol(line + 7, &end, 10);
  return end != line + 7 && id >= 0 && id <= 0x7fffffff ? static_cast<int>(id) : -1;
}

namespace {

// File system types (statfs's f_type; include/uapi/linux/magic.h, and
// fs/smb/common/smb2pdu.h and fs/smb/client/cifsglob.h for SMB) that keep
// no data on a device or file of this machine: memory, the kernel's own
// views, network file systems. Their mount table source is free text
// ("tmpfs", "server:/export"), never read.
bool RestsOnNothing(std::uint32_t type) {
  switch (type) {
    case 0x01021994:  // TMPFS_MAGIC
    case 0x858458f6:  // RAMFS_MAGIC
    case 0x9fa0:      // PROC_SUPER_MAGIC
    case 0x62656572:  // SYSFS_MAGIC
    case 0x1cd1:      // DEVPTS_SUPER_MAGIC
    case 0x27e0eb:    // CGROUP_SUPER_MAGIC
    case 0x63677270:  // CGROUP2_SUPER_MAGIC
    case 0x19800202:  // MQUEUE_MAGIC
    case 0x958458f6:  // HUGETLBFS_MAGIC
    case 0xcafe4a11:  // BPF_FS_MAGIC
    case 0x64626720:  // DEBUGFS_MAGIC
    case 0x74726163:  // TRACEFS_MAGIC
    case 0x73636673:  // SECURITYFS_MAGIC
    case 0x6969:      // NFS_SUPER_MAGIC
    case 0xfe534d42:  // SMB2_SUPER_MAGIC
    case 0xff534d42:  // CIFS_SUPER_MAGIC
    case 0x01021997:  // V9FS_MAGIC
      return true;
    default:
      return false;
  }
}

}  // namespace

void AddFileSystem(const Walk& walk, dev_t device, int fd, ino_t inode) {
  const Walk in = {walk.storage, true, walk.depth + 1};
  if (walk.depth > kMaxDepth) {
    walk.storage->unknown = true;
    return;
  }
  // Major 0 numbers the file systems without a block device of their own
  // (get_anon_bdev, fs/super.c), which sysfs does not list.
  if (major(device) != 0 && BlockDeviceListed(device)) {
    AddListedBlockDevice(in, device, -1, 0, kToTheEnd);
    return;
  }
  const std::uint32_t type = fd >= 0 ? AskFileSystemType(fd) : 0;
  if (type == kOverlayMagic) {
    AddOverlayLayers(in, fd, inode);
    return;
  }
  if (type == kBtrfsMagic) {
    AddBtrfsMembers(in, fd);
    return;
  }
  if (RestsOnNothing(type)) return;
  MountEntry entry;
  switch (FindMount(-1, device, &entry)) {
    case MountLookup::kUnreadable:
      walk.storage->unknown = true;
      return;
    case MountLookup::kMissing:
      return;
    case MountLookup::kFound:
      break;
  }
  // The source is text: only a block device node that stat finds counts.
  if (struct stat source;
      entry.source[0] == '/' && sys::Stat(entry.source, &source) && S_ISBLK(source.st_mode)) {
    AddBlockDevice(in, source.st_rdev, -1, 0, kToTheEnd);
  }
}

}  // namespace eqtail::platform::posix::storage
