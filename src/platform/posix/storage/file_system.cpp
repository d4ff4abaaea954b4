// SPDX-License-Identifier: MIT
// What a file system rests on. A file system on a block device carries
// that device's number as st_dev, and sysfs lists it (/sys/dev/block). A
// file system without a device of its own number has an anonymous one
// (major 0; get_anon_bdev, fs/super.c): btrfs and overlays are asked by
// their type (statfs's f_type); tmpfs, proc, network file systems and the
// like rest on nothing of this machine, told by their type alone; any
// other by the source that its line of the mount table names, where that
// is a block device node or a file it was mounted from.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace eqtail::platform::posix::storage

namespace eqtail::platform::posix {

bool FilesToldApartByInode(int fd) {
  const std::uint32_t type = storage::AskFileSystemType(fd);
  return type != 0 && type != storage::kOverlayMagic;
}

}  // namespace eqtail::platform::posix

namespace eqtail::platform::posix::storage {

bool AskByIoctl(int fd, unsigned long request, void* answer) {
  if (Calls().ioctl(fd, request, answer) == 0) return true;
  if (errno != EBADF) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int again = sys::Open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (again < 0) return false;
  const bool asked = Calls().ioctl(again, request, answer) == 0;
  sys::Close(again);
  return asked;
}

bool AskDeviceName(int fd, char* name, std::size_t size) {
  SysfsPath answer = {};
  constexpr unsigned long kGetSysfsPath = _IOR(0x15, 1, SysfsPath);
  if (!AskByIoctl(fd, kGetSysfsPath, &answer)) return false;
  const std::size_t length = answer.length < sizeof answer.name ? answer.length : 0;
  const auto* text = reinterpret_cast<const char*>(answer.name);
  const char* slash = static_cast<const char*>(std::memchr(text, '/', length));
  if (slash == nullptr) return false;
  const std::size_t rest = length - static_cast<std::size_t>(slash + 1 - text);
  if (rest == 0 || rest >= size) return false;
  std::memcpy(name, slash + 1, rest);
  name[rest] = '\0';
  return true;
}

namespace {

// Whether the kernel's name of a block device is that of a device stacked
// on other storage, which the walk would follow through sysfs: a loop
// device (drivers/block/loop.c names them loop<N>), a device-mapper one
// (dm-<N>) or an md array (md<N>). Every other device keeps its own bytes
// (a disk, a partition of one, memory; a network or user-space device, as
// documented, is not followed).
bool IsStackedDeviceName(const char* name) {
  auto numbered = [](const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
      if (*text < '0' || *text > '9') return false;
    }
    return true;
  };
  return (std::strncmp(name, "loop", 4) == 0 && numbered(name + 4)) ||
         (std::strncmp(name, "dm-", 3) == 0 && numbered(name + 3)) ||
         (std::strncmp(name, "md", 2) == 0 && numbered(name + 2));
}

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

// File system types that keep their data on a block device or in a file
// that they are mounted from, by its path (include/uapi/linux/magic.h;
// fs/erofs/erofs_fs.h, fs/f2fs, fs/exfat, fs/ntfs3, fs/bcachefs for the
// ones it does not list).
bool MountedFromStorage(std::uint32_t type) {
  switch (type) {
    case 0xef53:      // EXT2/3/4_SUPER_MAGIC
    case 0x58465342:  // XFS_SUPER_MAGIC
    case 0xe0f5e1e2:  // EROFS_SUPER_MAGIC_V1
    case 0x73717368:  // SQUASHFS_MAGIC
    case 0xf2f52010:  // F2FS_SUPER_MAGIC
    case 0x4d44:      // MSDOS_SUPER_MAGIC (vfat)
    case 0x2011bab0:  // EXFAT_SUPER_MAGIC
    case 0x9660:      // ISOFS_SUPER_MAGIC
    case 0x15013346:  // UDF_SUPER_MAGIC
    case 0x7366746e:  // NTFS3_SUPER_MAGIC
    case 0x482b:      // HFSPLUS_SUPER_MAGIC
    case 0x3153464a:  // JFS_SUPER_MAGIC
    case 0x3434:      // NILFS_SUPER_MAGIC
    case 0x52654973:  // REISERFS_SUPER_MAGIC
    case 0xca451a4e:  // BCACHEFS_SUPER_MAGIC
    case 0x28cd3d45:  // CRAMFS_MAGIC
      return true;
    default:
      return false;
  }
}

// What the file system of type `type` on a mount table line rests on, by
// its source. The source is text, and only what the kernel finds there
// counts: a block device node, or a regular file that the file system was
// mounted from directly (file-backed erofs since Linux 6.12, fuse2fs),
// which it rests on as a loop device rests on its file. A relative source
// of a type that is mounted from a device or a file names a file from a
// working folder that the table does not keep: unknown. Any other source
// (a label such as "rpool/data", a path that names nothing here) adds
// nothing, and says so (false): for a file system on a block device, its
// caller makes that device unknown below. The entry is read only up
// to the source's open: the walk below may look up another into its place.
bool AddMountSource(const Walk& walk, const MountEntry& entry, std::uint32_t type) {
  if (entry.source[0] != '/') {
    if (MountedFromStorage(type)) walk.storage->unknown = true;
    return true;
  }
  const int source = sys::Open(entry.source, O_PATH | O_CLOEXEC);
  if (source < 0) return false;
  struct stat info;
  if (sys::FStat(source, &info)) {
    if (S_ISBLK(info.st_mode)) {
      AddBlockDevice(walk, info.st_rdev, -1, 0, kToTheEnd);
    } else if (S_ISREG(info.st_mode)) {
      Add(walk, {StorageKey::Kind::kFile, false, info.st_dev, info.st_ino, 0, kToTheEnd});
      AddFileSystem(walk, info.st_dev, source, info.st_ino);
    }
  }
  sys::Close(source);
  return true;
}

}  // namespace

void AddFileSystem(const Walk& walk, dev_t device, int fd, ino_t inode) {
  if (walk.depth > kMaxDepth) {
    walk.storage->unknown = true;
    return;
  }
  // A file of an overlay is a file of its layers: the layer file it reads
  // is that file itself, as far outside every file system as the merged
  // one, so its keys keep the merged file's place (an overlay's device is
  // always an anonymous one). A walk that stays outside follows nothing
  // else.
  const Walk same = {walk.storage, walk.inside, walk.depth + 1, walk.outside};
  if (walk.outside) {
    if (major(device) == 0 && fd >= 0 && AskFileSystemType(fd) == kOverlayMagic) {
      AddOverlayLayers(same, fd, inode);
    }
    return;
  }
  const Walk in = {walk.storage, true, walk.depth + 1, false};
  // Major 0 numbers the file systems without a block device of their own
  // (get_anon_bdev, fs/super.c), which sysfs does not list.
  if (major(device) != 0) {
    if (BlockDeviceListed(device)) {
      AddListedBlockDevice(in, device, -1, 0, kToTheEnd);
      return;
    }
    // Not in sysfs (none here, as in a bare chroot): the file system names
    // its device, and one that keeps its own bytes has nothing below it
    // that a path could name; a stacked one is unknown below.
    char name[sizeof SysfsPath::name];
    if (fd >= 0 && AskDeviceName(fd, name, sizeof name)) {
      if (IsStackedDeviceName(name)) {
        AddBlockDevice(in, device, -1, 0, kToTheEnd);
      } else {
        Add(in, {StorageKey::Kind::kBlock, false, device, 0, 0, kToTheEnd});
      }
      return;
    }
  }
  const std::uint32_t type = fd >= 0 ? AskFileSystemType(fd) : 0;
  if (type == kOverlayMagic) {
    AddOverlayLayers(same, fd, inode);
    return;
  }
  if (type == kBtrfsMagic) {
    AddBtrfsMembers(in, fd);
    return;
  }
  if (RestsOnNothing(type)) return;
  MountEntry& entry = SharedMountEntry();
  const int id = fd >= 0 ? AskMountId(fd) : -1;
  // A file system on a block device that neither sysfs nor the file system
  // itself names (one that does not answer the ioctl, as squashfs does
  // not): where its source names nothing here (a node of a /dev that is
  // missing, as in a chroot, while the file behind the device may be
  // there to be written), the device is all that is known, and what it
  // is stacked on is unknown.
  const bool on_a_device = major(device) != 0;
  switch (FindMount(id, device, &entry)) {
    case MountLookup::kUnreadable:
      walk.storage->unknown = true;
      return;
    case MountLookup::kMissing:
      if (on_a_device) AddBlockDevice(in, device, -1, 0, kToTheEnd);
      return;
    case MountLookup::kFound:
      break;
  }
  if (!AddMountSource(in, entry, type) && on_a_device) AddBlockDevice(in, device, -1, 0, kToTheEnd);
}

}  // namespace eqtail::platform::posix::storage
