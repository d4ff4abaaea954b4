// SPDX-License-Identifier: MIT
// A block device and what the kernel says it is stacked on. sysfs names
// every block device by number in /sys/dev/block (Documentation/ABI/
// stable/sysfs-dev); a device there is a partition, a loop device, or a
// device that lists its members, or none of these (a disk).
#include "platform/assertion.h"
#include "platform/posix/storage/layers.h"

namespace eqtail::platform::posix::storage {

bool BlockDeviceListed(dev_t device) {
  char path[512];
  return Exists(DevicePath(path, sizeof path, device, "dev"));
}

void AddBlockDevice(const Walk& walk, dev_t device, int fd, std::uint64_t begin,
                    std::uint64_t end) {
  if (walk.depth > kMaxDepth || !BlockDeviceListed(device)) {
    Add(walk, {StorageKey::Kind::kBlock, false, device, 0, begin, end});
    walk.storage->unknown = true;
    return;
  }
  AddListedBlockDevice(walk, device, fd, begin, end);
}

void AddListedBlockDevice(const Walk& walk, dev_t device, int fd, std::uint64_t begin,
                          std::uint64_t end) {
  // Trusted to be listed and within the depth: the caller asked, so that
  // sysfs is not asked twice.
  EQTAIL_PLATFORM_ASSERT(walk.depth <= kMaxDepth + 1 && BlockDeviceListed(device));
  Add(walk, {StorageKey::Kind::kBlock, false, device, 0, begin, end});
  const Walk below = {walk.storage, walk.inside, walk.depth + 1, walk.outside};
  if (AddPartitionBelow(below, device, begin, end)) return;
  if (AddLoopBacking(below, device, fd, begin, end)) return;
  AddMembers(below, device);
}

}  // namespace eqtail::platform::posix::storage
