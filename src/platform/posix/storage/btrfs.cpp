// SPDX-License-Identifier: MIT
// A btrfs lies on every one of its member devices. Its files carry an
// anonymous device number of the file system's (or of a subvolume's), in
// no line of sysfs; the file system's fsid comes from BTRFS_IOC_FS_INFO
// (include/uapi/linux/btrfs.h), and sysfs lists the members under that
// fsid: /sys/fs/btrfs/<fsid>/devices/<name>, each the member's block
// device folder with its "dev" (Documentation/ABI/testing/sysfs-fs-btrfs).
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/storage/layers.h"

namespace eqtail::platform::posix::storage {

bool AskBtrfsFsid(int fd, unsigned char fsid[16]) {
  struct btrfs_ioctl_fs_info_args info;
  std::memset(&info, 0, sizeof info);
  if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) {
    if (errno != EBADF) return false;
    // An O_PATH descriptor takes no ioctl: the same file, opened for
    // reading through the descriptor's link.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int again = open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (again < 0) return false;
    const bool asked = ioctl(again, BTRFS_IOC_FS_INFO, &info) == 0;
    close(again);
    if (!asked) return false;
  }
  static_assert(sizeof info.fsid == 16, "a btrfs fsid is a UUID");
  std::memcpy(fsid, info.fsid, sizeof info.fsid);
  return true;
}

void AddBtrfsMembers(const Walk& walk, int fd) {
  unsigned char id[16];
  if (!Sources().btrfs_fsid(fd, id)) {
    walk.storage->unknown = true;
    return;
  }
  // The fsid as sysfs names its folder: a UUID in lower-case hex (%pU).
  char folder[512];
  std::snprintf(folder, sizeof folder,
                "%s/%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x/devices",
                Sources().btrfs_folder, id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7],
                id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  DIR* members = opendir(folder);
  if (members == nullptr) {
    walk.storage->unknown = true;
    return;
  }
  int count = 0;
  while (const dirent* entry = readdir(members)) {
    if (entry->d_name[0] == '.') continue;
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s/dev", folder, entry->d_name);
    dev_t member = 0;
    if (ReadDeviceNumber(path, &member)) {
      AddBlockDevice(walk, member, -1, 0, kToTheEnd);
      ++count;
    } else {
      walk.storage->unknown = true;
    }
  }
  closedir(members);
  if (count == 0) walk.storage->unknown = true;
}

}  // namespace eqtail::platform::posix::storage
