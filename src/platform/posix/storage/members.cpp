// SPDX-License-Identifier: MIT
// Device-mapper and md devices list their members in sysfs as
// /sys/dev/block/<dev>/slaves/<member> (Documentation/ABI/stable/
// sysfs-block, "slaves"). Which of a member's bytes are in use is not
// read, so each member counts whole.
#include <cerrno>
#include <cstdio>

#include "platform/posix/storage/layers.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {

namespace {

// A device whose members are being added, as AddMember adds each.
struct Members {
  const Walk* walk;
  dev_t device;
};

bool AddMember(const char* name, void* context) {
  const auto& members = *static_cast<Members*>(context);
  char path[512];
  char leaf[320];
  std::snprintf(leaf, sizeof leaf, "slaves/%s/dev", name);
  dev_t member = 0;
  if (ReadDeviceNumber(DevicePath(path, sizeof path, members.device, leaf), &member)) {
    AddBlockDevice(*members.walk, member, -1, 0, kToTheEnd);
  } else {
    members.walk->storage->unknown = true;
  }
  return true;
}

}  // namespace

void AddMembers(const Walk& walk, dev_t device) {
  char path[512];
  Members members = {&walk, device};
  // A device without the folder has no members; one that cannot be read
  // leaves them unknown.
  if (!ForEachEntry(DevicePath(path, sizeof path, device, "slaves"), &AddMember, &members) &&
      errno != ENOENT) {
    walk.storage->unknown = true;
  }
}

}  // namespace eqtail::platform::posix::storage
