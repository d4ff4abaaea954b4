// SPDX-License-Identifier: MIT
#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/error_map.h"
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
  if (errno_value == ENOENT) {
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

// The regular files this process holds open for reading, by identity, so
// that opening one of them for writing is refused whatever path reaches it.
struct FileIdentity {
  int fd;
  dev_t device;
  ino_t inode;
};
constexpr int kMaxReaders = 64;
FileIdentity g_readers[kMaxReaders];
int g_reader_count = 0;

void RememberReader(int fd, const struct stat& info) {
  if (g_reader_count < kMaxReaders) g_readers[g_reader_count++] = {fd, info.st_dev, info.st_ino};
}

void ForgetReader(int fd) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].fd == fd) {
      g_readers[i] = g_readers[--g_reader_count];
      return;
    }
  }
}

bool HeldForReading(const struct stat& info) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].device == info.st_dev && g_readers[i].inode == info.st_ino) return true;
  }
  return false;
}

// Emulates the share mode "others may read, not write" with an advisory
// lock taken without waiting. A file system that refuses locks is no error.
bool LockConflicts(int fd, int operation) {
  while (flock(fd, operation | LOCK_NB) != 0) {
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
  if (S_ISREG(info.st_mode)) {
    if (LockConflicts(fd, LOCK_SH)) return Abandon(fd, kErrorSharingViolation);
    RememberReader(fd, info);
  }
  return fd;
}

Handle OpenFileForWriting(const char* path) {
  // Opened without truncation: the file may only change once it is known
  // not to be a file that is open for reading.
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    SetOpenError(errno, path);
    return kInvalidHandle;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) return Abandon(fd, TranslateErrno(errno));
  if (S_ISREG(info.st_mode)) {
    if (HeldForReading(info)) return Abandon(fd, kErrorSharingViolation);
    if (LockConflicts(fd, LOCK_EX)) return Abandon(fd, kErrorSharingViolation);
    if (info.st_size != 0 && ftruncate(fd, 0) != 0) return Abandon(fd, TranslateErrno(errno));
  }
  return fd;
}

bool ReadFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  ssize_t count;
  do {
    count = read(static_cast<int>(handle), buffer, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    *got = 0;
    SetLastErrno(errno);
    return false;
  }
  *got = static_cast<std::uint32_t>(count);
  return true;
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
