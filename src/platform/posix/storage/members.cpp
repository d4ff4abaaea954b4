// SPDX-License-Identifier: MIT
// Device-mapper and md devices list their members in sysfs as
// /sys/dev/block/<dev>/slaves/<member> (Documentation/ABI/stable/
// sysfs-block, "slaves"). Which of a member's bytes are in use is not
// read, so each member counts whole.
#include <dirent.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/storage/layers.h"

namespace eqtail::platform::posix::storage {

void AddMembers(const Walk& walk, dev_t device) {
  char path[512];
  DIR* folder = opendir(DevicePath(path, sizeof path, device, "slaves"));
  if (folder == nullptr) {
    // A device without the folder has no members; one that cannot be read
    // leaves them unknown.
    if (errno != ENOENT) walk.storage->unknown = true;
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char leaf[320];
    std::snprintf(leaf, sizeof leaf, "slaves/%s/dev", entry->d_name);
    dev_t member = 0;
    if (ReadDeviceNumber(DevicePath(path, sizeof path, device, leaf), &member)) {
      AddBlockDevice(walk, member, -1, 0, kToTheEnd);
    } else {
      walk.storage->unknown = true;
    }
  }
  closedir(folder);
}

}  // namespace eqtail::platform::posix::storage
