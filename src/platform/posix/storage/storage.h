// SPDX-License-Identifier: MIT
// The storage an opened file rests on, so that the program can refuse to
// write a file whose bytes it is reading, by whatever name or device the
// two reach them.
//
// A regular file or a FIFO is its device and inode. A block device is its
// device number and, below it, what the kernel says it is stacked on, to
// any depth: a partition rests on a byte range of its disk (sysfs), a loop
// device on a byte range of its backing file or device (its offset and
// size limit, as the loop driver itself answers for it), a device-mapper
// or md device on the whole of each of its members (sysfs). A regular file
// also rests, as a whole, on the block device that holds its file system
// (its st_dev, or the source the mount table names for it), and a file of
// an overlay on the same file in each of the overlay's layers; these are
// looked up only when the other side needs them: a block device, or a file
// on another file system where one of the two is not on a block device.
// A character device or a socket rests on nothing: a terminal may be both
// input and output.
//
// Where a layer cannot be read (no sysfs, no permission, a backing file
// whose path no longer names it, a stack deeper than kMaxDepth or wider
// than kMaxKeys), the storage is marked unknown, and unknown storage is
// taken to share bytes with every regular file and block device (not with
// a FIFO, a socket or a character device).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace eqtail::platform::posix {

// One piece of storage: a file (device and inode) or a block device
// (device number, inode 0), and the byte range [begin, end) of it in use.
struct StorageKey {
  bool block;
  bool fifo;  // a FIFO's bytes pass through the kernel, never a device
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
  // A regular file whose file system (the block device under it, the
  // layers of an overlay) is still to be looked up: its device, and the
  // descriptor it is open at (-1: none).
  bool below_pending;
  dev_t file_system;
  int fd;
  StorageKey keys[kMaxKeys];
};

// The storage of the file described by `info` (fstat of the descriptor
// `fd`, which stays open while the storage is in use; -1 where there is no
// descriptor).
void StorageOf(const struct stat& info, int fd, Storage* storage);

// True when `a` and `b` may share a byte. Looks up what either still needs
// from below, in its own copy.
bool SharesStorage(Storage a, Storage b);

// The folder that names block devices by number (/sys/dev/block); tests
// point it at a tree of their own. nullptr restores it. Returns the previous
// folder.
const char* SetBlockDeviceFolder(const char* folder);

// What the loop driver answers for an attached loop device: the device
// and inode of its backing file (or device node), and the range of it in
// use (a size limit of 0: to its end).
struct LoopStatus {
  dev_t backing_device;
  ino_t backing_inode;
  std::uint64_t offset;
  std::uint64_t size_limit;
};
// Asks the loop driver about loop device `device`, through `fd` where it
// is that device open (else through its node in /dev). False when it
// cannot be asked. Tests replace it (nullptr restores it); returns the
// previous call.
using LoopStatusCall = bool (*)(dev_t device, int fd, LoopStatus* status);
LoopStatusCall SetLoopStatusCall(LoopStatusCall call);

}  // namespace eqtail::platform::posix
