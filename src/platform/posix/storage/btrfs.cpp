// SPDX-License-Identifier: MIT
// A btrfs lies on every one of its member devices. Its files carry an
// anonymous device number of the file system's (or of a subvolume's), in
// no line of sysfs; the file system's fsid comes from BTRFS_IOC_FS_INFO
// (include/uapi/linux/btrfs.h), and sysfs lists the members under that
// fsid: /sys/fs/btrfs/<fsid>/devices/<name>, each the member's block
// device folder with its "dev" (Documentation/ABI/testing/sysfs-fs-btrfs).
// Where the ioctl cannot be asked, the member that the mount table names
// as the source picks the file system out of that list.
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/mount_table.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {

bool AskBtrfsFsid(int fd, unsigned char fsid[16]) {
  struct btrfs_ioctl_fs_info_args info;
  std::memset(&info, 0, sizeof info);
  if (!AskByIoctl(fd, BTRFS_IOC_FS_INFO, &info)) return false;
  static_assert(sizeof info.fsid == 16, "a btrfs fsid is a UUID");
  std::memcpy(fsid, info.fsid, sizeof info.fsid);
  return true;
}

namespace {

// The members that a btrfs members folder lists, as ReadMembers gathers
// them.
struct MemberList {
  const char* folder;
  dev_t* members;
  int most;
  int count;
};

bool TakeMember(const char* name, void* context) {
  auto& list = *static_cast<MemberList*>(context);
  char path[1536];
  if (list.count == list.most ||
      std::snprintf(path, sizeof path, "%s/%s/dev", list.folder, name) >=
          static_cast<int>(sizeof path) ||
      !ReadDeviceNumber(path, &list.members[list.count])) {
    list.count = -1;
    return false;
  }
  ++list.count;
  return true;
}

// The device numbers of the members that the btrfs members folder
// `folder` lists, at most `most` of them, in `members`: their count, or -1
// where the folder or a member's number cannot be read.
int ReadMembers(const char* folder, dev_t* members, int most) {
  MemberList list = {folder, members, most, 0};
  if (!ForEachEntry(folder, &TakeMember, &list)) return -1;
  return list.count;
}

// A btrfs has far fewer members than a storage has keys; more are read as
// unknown.
constexpr int kMaxMembers = kMaxKeys;

// Whether the btrfs members folder `folder` lists block device `device`.
bool ListsMember(const char* folder, dev_t device) {
  dev_t members[kMaxMembers];
  const int count = ReadMembers(folder, members, kMaxMembers);
  for (int i = 0; i < count; ++i) {
    if (members[i] == device) return true;
  }
  return false;
}

// The btrfs whose members folder lists a device, as FindMembersFolder
// looks for it: that folder goes into `folder`.
struct FileSystemSearch {
  char* folder;
  std::size_t size;
  dev_t member;
  bool found;
};

bool ListsSearchedMember(const char* name, void* context) {
  auto& search = *static_cast<FileSystemSearch*>(context);
  search.found = std::snprintf(search.folder, search.size, "%s/%s/devices", kBtrfsFolder, name) <
                     static_cast<int>(search.size) &&
                 ListsMember(search.folder, search.member);
  return !search.found;
}

// The members folder of the btrfs that holds the file at `fd`, in
// `folder`. By the fsid that the file system gives; where it cannot be
// asked (an emulator that does not pass the ioctl on, a filter), by the
// device that the mount table names as the file system's source, which
// stat confirms is a block device and sysfs lists as a member.
bool FindMembersFolder(int fd, char* folder, std::size_t size) {
  unsigned char id[16];
  if (AskBtrfsFsid(fd, id)) {
    // The fsid as sysfs names its folder: a UUID in lower-case hex (%pU).
    std::snprintf(folder, size,
                  "%s/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/devices",
                  kBtrfsFolder, id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8],
                  id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    return true;
  }
  MountEntry& mount = SharedMountEntry();
  struct stat source;
  const int mount_id = AskMountId(fd);
  if (mount_id < 0 || FindMount(mount_id, 0, &mount) != MountLookup::kFound ||
      mount.source[0] != '/' || !sys::Stat(mount.source, &source) || !S_ISBLK(source.st_mode)) {
    return false;
  }
  FileSystemSearch search = {folder, size, source.st_rdev, false};
  ForEachEntry(kBtrfsFolder, &ListsSearchedMember, &search);
  return search.found;
}

}  // namespace

void AddBtrfsMembers(const Walk& walk, int fd) {
  char folder[1024];
  if (!FindMembersFolder(fd, folder, sizeof folder)) {
    walk.storage->unknown = true;
    return;
  }
  dev_t members[kMaxMembers];
  const int count = ReadMembers(folder, members, kMaxMembers);
  if (count <= 0) {
    walk.storage->unknown = true;
    return;
  }
  for (int i = 0; i < count; ++i) AddBlockDevice(walk, members[i], -1, 0, kToTheEnd);
}

}  // namespace eqtail::platform::posix::storage
