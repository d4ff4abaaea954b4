// SPDX-License-Identifier: MIT
// Inside the resolver: how each kind of layer adds what it rests on to a
// storage (storage.h). One file a kind; each names the kernel's source of
// what it relies on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/storage/storage.h"

namespace eqtail::platform::posix::storage {

constexpr std::uint64_t kToTheEnd = UINT64_MAX;

// Where the keys go, and how: `inside` once a file system has been passed.
// A walk that stays `outside` adds only what lies outside every file
// system and goes into none (OutsideStorageOf).
struct Walk {
  Storage* storage;
  bool inside;
  int depth;
  bool outside;
};

// Where the kernel is asked, each through the table of system calls
// (system_calls.h), which tests replace to describe a machine of their
// own.
// Block devices by number (Documentation/ABI/stable/sysfs-block,
// sysfs-dev).
constexpr const char* kBlockFolder = "/sys/dev/block";
// btrfs file systems by their fsid (Documentation/ABI/testing/
// sysfs-fs-btrfs).
constexpr const char* kBtrfsFolder = "/sys/fs/btrfs";
// This process's mount table (Documentation/filesystems/proc.rst,
// "mountinfo").
constexpr const char* kMountTable = "/proc/self/mountinfo";

// Adds `key` (its `inside` taken from the walk) unless it is there already;
// past kMaxKeys the storage becomes unknown instead.
void Add(const Walk& walk, StorageKey key);

// The range [begin, end) of a layer that rests on the bytes from `offset`
// on, `length` long (kToTheEnd: as far as the lower layer goes), of what
// lies below: where those bytes lie below.
void MapDown(std::uint64_t offset, std::uint64_t length, std::uint64_t* begin, std::uint64_t* end);

// sysfs.cpp: short text files of sysfs. Each is false where the file cannot
// be read or holds no such value.
bool ReadLine(const char* path, char* text, std::size_t size);
bool ReadNumber(const char* path, std::uint64_t* number);
// "major:minor", as sysfs prints a device number (print_dev_t).
bool ReadDeviceNumber(const char* path, dev_t* device);
// The path of `leaf` in the sysfs folder of block device `device`.
const char* DevicePath(char* path, std::size_t size, dev_t device, const char* leaf);
bool Exists(const char* path);

// block_device.cpp: block device `device` in [begin, end), and what it
// rests on. `fd`: the device open, where it is the one the program opened.
// A device that sysfs does not list is unknown below.
void AddBlockDevice(const Walk& walk, dev_t device, int fd, std::uint64_t begin, std::uint64_t end);
// Whether sysfs lists block device `device`.
bool BlockDeviceListed(dev_t device);
// AddBlockDevice for a device known to be listed (and the walk within its
// depth).
void AddListedBlockDevice(const Walk& walk, dev_t device, int fd, std::uint64_t begin,
                          std::uint64_t end);
// partition.cpp: true when `device` is a partition (then its disk is added).
bool AddPartitionBelow(const Walk& walk, dev_t device, std::uint64_t begin, std::uint64_t end);
// loop.cpp: true when `device` is a loop device (then its backing is added).
bool AddLoopBacking(const Walk& walk, dev_t device, int fd, std::uint64_t begin, std::uint64_t end);
// A device number as the kernel encodes it for user space in 64 bits
// (huge_encode_dev, include/linux/kdev_t.h): the loop driver's lo_device.
dev_t DecodeDevice(std::uint64_t encoded);
// members.cpp: the members of a device-mapper or md device, if any.
void AddMembers(const Walk& walk, dev_t device);

// file_system.cpp: what the file system with device number `device` rests
// on, for a file open at `fd` (-1: none) whose inode is `inode` (0: a file
// still to be made). Everything it adds is inside; a walk that stays
// outside adds nothing here.
void AddFileSystem(const Walk& walk, dev_t device, int fd, ino_t inode);
// btrfs.cpp: every member device of the btrfs that holds the file at `fd`.
void AddBtrfsMembers(const Walk& walk, int fd);
// overlay.cpp: the overlay's layers for the file at `fd` (inode `inode`,
// 0 for a file still to be made).
void AddOverlayLayers(const Walk& walk, int fd, ino_t inode);

// What the kernel answers of a device or an open file.
// The ioctl `request` on the file open at `fd`, its answer in `answer`;
// an O_PATH descriptor, which takes no ioctl (EBADF), is asked through the
// same file opened for reading by its link in /proc/self/fd. False where
// it cannot be asked.
bool AskByIoctl(int fd, unsigned long request, void* answer);  // file_system.cpp
// LOOP_GET_STATUS64 for loop device `device`, through `fd` where it is
// that device open (else through its node in /dev). False when it cannot
// be asked.
bool AskLoopDriver(dev_t device, int fd, LoopStatus* status);  // loop.cpp
// The file system type (statfs's f_type, whose magic numbers are 32 bits
// wide; a signed 32-bit field on some targets) of the file open at `fd`;
// 0 where it cannot be told.
std::uint32_t AskFileSystemType(int fd);  // file_system.cpp
// The id of the mount that holds the file open at `fd` (its mnt_id in
// /proc/self/fdinfo); -1 where it cannot be told.
int AskMountId(int fd);  // file_system.cpp
// BTRFS_IOC_FS_INFO's fsid for the file open at `fd`; false where it
// cannot be asked.
bool AskBtrfsFsid(int fd, unsigned char fsid[16]);  // btrfs.cpp
// The kernel's name of the block device that the file system of the file
// open at `fd` lies on ("vda", "loop0"), from FS_IOC_GETFSSYSFSPATH, in
// `name`; false where it cannot be asked (before Linux 6.10, a file
// system without a device, an O_PATH descriptor where /proc is missing).
bool AskDeviceName(int fd, char* name, std::size_t size);  // file_system.cpp
// FS_IOC_GETFSSYSFSPATH's answer (include/uapi/linux/fs.h): the file
// system's folder below /sys/fs, "<type>/<device name>".
struct SysfsPath {
  unsigned char length;
  unsigned char name[128];
};

// File system types (statfs's f_type, include/uapi/linux/magic.h).
constexpr std::uint32_t kBtrfsMagic = 0x9123683e;
constexpr std::uint32_t kOverlayMagic = 0x794c7630;

}  // namespace eqtail::platform::posix::storage
