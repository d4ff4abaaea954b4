// SPDX-License-Identifier: MIT
// The storage an opened file rests on, so that the program can refuse to
// write a file whose bytes it is reading, by whatever name or device the
// two reach them.
//
// Each side of a run is described by everything it rests on, followed to
// the bottom from what the kernel reports:
// - a regular file or a FIFO is its device and inode (st_dev, st_ino);
// - a block device is its device number and, below it, what the kernel
//   says it is stacked on: a partition rests on a byte range of its disk
//   (partition.cpp), a loop device on a byte range of the file or device
//   that the loop driver holds (loop.cpp), a device-mapper or md device on
//   the whole of each member (members.cpp);
// - a regular file also lies inside its file system, and so inside what
//   that file system rests on (file_system.cpp): its block device, the
//   file it was mounted from, every member of a btrfs (btrfs.cpp), or for
//   an overlay the same file in the overlay's layers and the file systems
//   of those layers (overlay.cpp).
//   A loop's backing file is such a file too, and is followed the same way.
// A character device or a socket rests on nothing: a terminal may be both
// input and output.
//
// A key reached through a file system is marked `inside`: the side lies
// somewhere within those bytes, beside other files. Two inside keys never
// count as shared, so two files of one file system are two files, while a
// file and the device or image its file system lies on are one storage.
// A file of an overlay is the layer file it reads: that key keeps the
// merged file's place, inside or not.
//
// Where a block layer cannot be read (no sysfs entry for a device whose
// file system does not name it, no permission, a loop's backing file that
// its path no longer reaches on a device that sysfs does not list, a stack
// deeper than kMaxDepth or more keys than kMaxKeys), the storage is marked
// unknown, and unknown storage is taken to share bytes with every regular
// file and block device (not with a FIFO, a socket or a character device).
// A file system that nothing lies below (tmpfs, proc, a network file
// system, told by its type) adds no key, and neither does an overlay layer that this process
// cannot reach: what the process cannot name, it cannot be given to write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace eqtail::platform::posix {

// One piece of storage: a file (device and inode), a FIFO, or a block
// device (device number, inode 0), and the byte range [begin, end) of it.
struct StorageKey {
  enum class Kind : unsigned char { kFile, kFifo, kBlock };
  Kind kind;
  // Reached through a file system: the side lies somewhere in these bytes.
  bool inside;
  dev_t device;
  ino_t inode;
  std::uint64_t begin;
  std::uint64_t end;
};

// More keys than this make the storage unknown, never a key dropped.
constexpr int kMaxKeys = 64;
// Block layers below the device or file system at the top; deeper stacks
// are unknown (a cycle in what sysfs says ends here too).
constexpr int kMaxDepth = 8;

struct Storage {
  int count;
  bool unknown;
  StorageKey keys[kMaxKeys];
};

// The storage of the file described by `info` (fstat of the descriptor
// `fd`, which may be an O_PATH one; -1 where there is none).
void StorageOf(const struct stat& info, int fd, Storage* storage);

// The part of StorageOf that lies outside every file system: the file
// itself (with the layer file it is, for a file of an overlay), or a block
// device and what it is stacked on down to the files that back it, with
// no file system walked and so none of its unknowns.
// Only this part of a side can share a byte with a file still to be made,
// whose storage lies all inside a file system (two inside keys never
// count as shared).
void OutsideStorageOf(const struct stat& info, int fd, Storage* storage);

// The storage of a regular file that does not exist yet, to be made in the
// folder open at `folder` (fstat: `info`): the file system that will hold
// it, with what lies below, but no file of it.
void StorageOfNewFile(const struct stat& info, int folder, Storage* storage);

// Whether the file system of the file open at `fd` is one whose files are
// told apart by their inode numbers alone: false for an overlay, whose
// files of one device number are files of its layers (which may lie on
// one another), and where the type cannot be told.
bool FilesToldApartByInode(int fd);

// True when `a` and `b` may share a byte.
bool SharesStorage(const Storage& a, const Storage& b);

// What the loop driver answers for an attached loop device: the device
// and inode of its backing file (or device node), and the range of it in
// use (a size limit of 0: to its end).
struct LoopStatus {
  dev_t backing_device;
  ino_t backing_inode;
  // The device number that a backing device node stands for; 0 for a
  // backing file.
  dev_t backing_rdevice;
  std::uint64_t offset;
  std::uint64_t size_limit;
};

}  // namespace eqtail::platform::posix
