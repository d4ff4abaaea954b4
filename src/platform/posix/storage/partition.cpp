// SPDX-License-Identifier: MIT
// A partition rests on a range of its disk: sysfs gives its start and size
// in 512-byte sectors whatever the disk's own sector size (Documentation/
// ABI/stable/sysfs-block, /sys/block/<disk>/<part>/start and size; the
// kernel's part_start_show and part_size_show print sectors of 512 bytes),
// and the disk is the folder above the partition's.
#include "platform/posix/storage/layers.h"

namespace eqtail::platform::posix::storage {
namespace {

constexpr std::uint64_t kSectorSize = 512;

}  // namespace

bool AddPartitionBelow(const Walk& walk, dev_t device, std::uint64_t begin, std::uint64_t end) {
  char path[512];
  if (!Exists(DevicePath(path, sizeof path, device, "partition"))) return false;
  std::uint64_t start = 0;
  std::uint64_t sectors = 0;
  dev_t disk = 0;
  if (!ReadNumber(DevicePath(path, sizeof path, device, "start"), &start) ||
      !ReadNumber(DevicePath(path, sizeof path, device, "size"), &sectors) ||
      !ReadDeviceNumber(DevicePath(path, sizeof path, device, "../dev"), &disk)) {
    walk.storage->unknown = true;
    return true;
  }
  MapDown(start * kSectorSize, sectors * kSectorSize, &begin, &end);
  AddBlockDevice(walk, disk, -1, begin, end);
  return true;
}

}  // namespace eqtail::platform::posix::storage
