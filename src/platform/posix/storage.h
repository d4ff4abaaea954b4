// SPDX-License-Identifier: MIT
// The storage an opened file rests on, so that the program can refuse to
// write a file whose bytes it is reading, by whatever name or device the
// two reach them.
//
// A regular file or a FIFO is its device and inode. A block device is its
// device number and, below it, what the kernel says (in sysfs) it is
// stacked on, to any depth: a partition rests on a byte range of its disk,
// a loop device on a byte range of its backing file or device (its offset
// and size limit), a device-mapper or md device on the whole of each of its
// members. A character device rests on nothing: a terminal may be both
// input and output.
//
// Where a layer cannot be read (no sysfs, no permission, a backing file
// that is gone, a stack deeper than kMaxDepth or wider than kMaxKeys), the
// storage is marked unknown, and unknown storage is taken to share bytes
// with every file and block device.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace eqtail::platform::posix {

// One piece of storage: a file (device and inode) or a block device
// (device number, inode 0), and the byte range [begin, end) of it in use.
struct StorageKey {
  bool block;
  dev_t device;
  ino_t inode;
  std::uint64_t begin;
  std::uint64_t end;
};

constexpr int kMaxKeys = 16;
constexpr int kMaxDepth = 8;

struct Storage {
  int count;
  bool unknown;
  StorageKey keys[kMaxKeys];
};

// The storage of the file described by `info` (fstat of an opened file).
void StorageOf(const struct stat& info, Storage* storage);

// True when `a` and `b` may share a byte.
bool SharesStorage(const Storage& a, const Storage& b);

// The folder that names block devices by number (/sys/dev/block); tests
// point it at a tree of their own. nullptr restores it. Returns the previous
// folder.
const char* SetBlockDeviceFolder(const char* folder);

}  // namespace eqtail::platform::posix
