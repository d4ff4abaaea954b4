// SPDX-License-Identifier: MIT
#include "platform/posix/files.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/error_map.h"
#include "platform/posix/process.h"
#include "platform/posix/write_all.h"

namespace eqtail::platform::posix {
namespace {

// ENOENT means "file not found" (2) when the folder that should hold the
// file exists, and "path not found" (3) when it does not.
void SetNotFound(const char* path) {
  char folder[4096];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    SetLastError(kErrorFileNotFound);
    return;
  }
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length == 0) length = 1;  // "/name": the folder is the root
  if (length >= sizeof folder) {
    SetLastError(kErrorPathNotFound);
    return;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  struct stat info;
  bool folder_exists = stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
  SetLastError(folder_exists ? kErrorFileNotFound : kErrorPathNotFound);
}

void SetOpenError(int errno_value, const char* path) {
  // A path that names a closed standard descriptor reaches its stand-in,
  // which refuses to be opened: the descriptor is not there to be named.
  if (errno_value == ENOENT || (errno_value == ENXIO && NamesStandIn(path))) {
    SetNotFound(path);
  } else {
    SetLastErrno(errno_value);
  }
}

// Closes `fd` after a failed step, keeping that step's error number.
Handle Abandon(int fd, std::int32_t code) {
  close(fd);
  SetLastError(code);
  return kInvalidHandle;
}

// What makes two opened files one: a key is a file (its device and inode)
// or a block device (its device number). A loop device has a second key,
// the file behind it, so that the device and its file are one as well.
struct FileKey {
  bool block;
  dev_t device;
  ino_t inode;  // 0 for a block device
  bool operator==(const FileKey&) const = default;
};
struct FileIdentity {
  int fd;
  int count;
  FileKey keys[2];
};

bool SameData(const FileIdentity& a, const FileIdentity& b) {
  for (int i = 0; i < a.count; ++i) {
    for (int j = 0; j < b.count; ++j) {
      if (a.keys[i] == b.keys[j]) return true;
    }
  }
  return false;
}

// The file behind loop device `fd`, as its device and inode; false for
// any other block device and for a loop device without a file.
bool LoopBackingFile(int fd, const struct stat& info, FileKey* key) {
  constexpr unsigned kLoopMajor = 7;
  if (major(info.st_rdev) != kLoopMajor) return false;
  struct loop_info64 status = {};
  if (ioctl(fd, LOOP_GET_STATUS64, &status) != 0) return false;
  // The kernel's 64-bit device encoding: minor bits 0-7 and 20-31, major
  // bits 8-19.
  std::uint64_t encoded = status.lo_device;
  auto device_major = static_cast<unsigned>((encoded >> 8) & 0xFFF);
  auto device_minor = static_cast<unsigned>((encoded & 0xFF) | ((encoded >> 12) & 0xFFF00));
  *key = {false, makedev(device_major, device_minor), static_cast<ino_t>(status.lo_inode)};
  return true;
}

// The identity of opened file `fd`. Character devices have none: a terminal
// may be both input and output.
FileIdentity IdentityOf(int fd, const struct stat& info) {
  FileIdentity identity = {fd, 0, {}};
  if (S_ISCHR(info.st_mode)) return identity;
  if (!S_ISBLK(info.st_mode)) {
    identity.keys[identity.count++] = {false, info.st_dev, info.st_ino};
    return identity;
  }
  identity.keys[identity.count++] = {true, info.st_rdev, 0};
  if (LoopBackingFile(fd, info, &identity.keys[1])) ++identity.count;
  return identity;
}

// The files this process holds open for reading, by identity, so that
// opening one of them for writing is refused whatever path reaches it,
// with or without the advisory locks.
constexpr int kMaxReaders = 64;
FileIdentity g_readers[kMaxReaders];
int g_reader_count = 0;

void RememberReader(const FileIdentity& identity) {
  if (identity.count != 0 && g_reader_count < kMaxReaders) g_readers[g_reader_count++] = identity;
}

void ForgetReader(int fd) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].fd == fd) {
      g_readers[i] = g_readers[--g_reader_count];
      return;
    }
  }
}

bool HeldForReading(const FileIdentity& identity) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (SameData(g_readers[i], identity)) return true;
  }
  return false;
}

LockCall g_lock_call = &flock;

// Emulates the share mode "others may read, not write" with an advisory
// lock taken without waiting. A file system that refuses locks is no error.
bool LockConflicts(int fd, int operation) {
  while (g_lock_call(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK;
  }
  return false;
}

long SystemWrite(int fd, const void* bytes, unsigned long size, int* error) {
  ssize_t count = write(fd, bytes, size);
  if (count < 0) *error = errno;
  return count;
}

}  // namespace

Handle OpenFileForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    SetOpenError(errno, path);
    return kInvalidHandle;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) return Abandon(fd, TranslateErrno(errno));
  if (S_ISDIR(info.st_mode)) return Abandon(fd, kErrorAccessDenied);
  if (S_ISREG(info.st_mode) && LockConflicts(fd, LOCK_SH)) {
    return Abandon(fd, kErrorSharingViolation);
  }
  RememberReader(IdentityOf(fd, info));
  return fd;
}

Handle OpenFileForWriting(const char* path) {
  // Opened without truncation: the file may only change once it is known
  // not to be a file that is open for reading. A FIFO that this process
  // reads opens at once, since its reader is there: the refusal comes
  // before anything could wait on it.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    SetOpenError(errno, path);
    return kInvalidHandle;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) return Abandon(fd, TranslateErrno(errno));
  if (HeldForReading(IdentityOf(fd, info))) return Abandon(fd, kErrorSharingViolation);
  if (S_ISREG(info.st_mode)) {
    if (LockConflicts(fd, LOCK_EX)) return Abandon(fd, kErrorSharingViolation);
    if (info.st_size != 0 && ftruncate(fd, 0) != 0) return Abandon(fd, TranslateErrno(errno));
  }
  return fd;
}

bool ReadFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  for (;;) {
    ssize_t count = read(static_cast<int>(handle), buffer, size);
    if (count >= 0) [[likely]] {
      *got = static_cast<std::uint32_t>(count);
      return true;
    }
    if (errno != EINTR) break;  // an interrupted read is asked again
  }
  *got = 0;
  SetLastErrno(errno);
  return false;
}

bool WriteFile(Handle handle, const void* buffer, std::uint32_t size) {
  int error = WriteAll(static_cast<int>(handle), buffer, size, &SystemWrite);
  if (error == 0) return true;
  SetLastErrno(error);
  return false;
}

bool CloseFile(Handle handle) {
  int fd = static_cast<int>(handle);
  ForgetReader(fd);
  // On Linux the descriptor is released even when close reports EINTR.
  if (close(fd) != 0 && errno != EINTR) {
    SetLastErrno(errno);
    return false;
  }
  return true;
}

LockCall SetLockCall(LockCall call) {
  LockCall previous = g_lock_call;
  g_lock_call = call != nullptr ? call : &flock;
  return previous;
}

FileKind KindOfFile(Handle handle) {
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) != 0) {
    SetLastErrno(errno);
    return FileKind::kUnknown;
  }
  if (S_ISCHR(info.st_mode)) return FileKind::kCharacter;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileKind::kPipe;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::kDisk;
  return FileKind::kUnknown;
}

}  // namespace eqtail::platform::posix
