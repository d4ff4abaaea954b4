// SPDX-License-Identifier: MIT
#include "platform/posix/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/posix/error_map.h"
#include "platform/posix/fifo_wait.h"
#include "platform/posix/held_descriptors.h"
#include "platform/posix/process.h"
#include "platform/posix/readers.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/write_all.h"

namespace eqtail::platform::posix {
namespace {

// The folder that holds the file at `path`, in `folder` ("." for a bare
// name, "/" for "/name"), and the file's name in it, which points into
// `path`. False where the folder's name is too long for `folder`.
bool FolderOf(const char* path, char (&folder)[4096], const char** name) {
  const char* slash = std::strrchr(path, '/');
  *name = slash == nullptr ? path : slash + 1;
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
    return true;
  }
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length == 0) length = 1;  // "/name": the folder is the root
  if (length >= sizeof folder) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}

// ENOENT means "file not found" (2) when the folder that should hold the
// file exists, and "path not found" (3) when it does not.
// Stats the folder that holds the file at `path`. False when it cannot
// (the folder is missing, or its name too long).
bool StatFolder(const char* path, struct stat* info) {
  char folder[4096];
  const char* name = nullptr;
  return FolderOf(path, folder, &name) && stat(folder, info) == 0;
}

std::int32_t NotFoundError(const char* path) {
  if (std::strchr(path, '/') == nullptr) return kErrorFileNotFound;
  struct stat info;
  bool folder_exists = StatFolder(path, &info) && S_ISDIR(info.st_mode);
  return folder_exists ? kErrorFileNotFound : kErrorPathNotFound;
}

void SetOpenError(int errno_value, const char* path) {
  // A path that names a closed standard descriptor reaches its stand-in,
  // which refuses to be opened: the descriptor is not there to be named.
  if (errno_value == ENOENT || (errno_value == ENXIO && NamesStandIn(path))) {
    SetLastError(NotFoundError(path));
  } else {
    SetLastErrno(errno_value);
  }
}

// The folder that is to hold a new file at `path`, open (O_PATH), and the
// new file's name in it; -1 with errno set where the folder cannot be
// opened. `name` points into `path`.
int OpenFolderOf(const char* path, const char** name) {
  char folder[4096];
  if (!FolderOf(path, folder, name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Closes `fd` after a failed step, keeping that step's error number; the
// tables forget it.
Handle Abandon(int fd, std::int32_t code) {
  ForgetReader(fd);
  ForgetOwn(fd);
  close(fd);
  SetLastError(code);
  return kInvalidHandle;
}

using detail::g_fifo_without_writer;

// Emulates the share mode "others may read, not write" with an advisory
// lock taken without waiting. A file system that refuses locks is no error.
bool LockConflicts(int fd, int operation) {
  while (Calls().lock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK;
  }
  return false;
}

// One read of up to `size` bytes; an interrupted read is asked again.
bool ReadOnce(int fd, void* buffer, std::uint32_t size, std::uint32_t* got) {
  for (;;) {
    ssize_t count = read(fd, buffer, size);
    if (count >= 0) [[likely]] {
      *got = static_cast<std::uint32_t>(count);
      return true;
    }
    if (errno != EINTR) break;
  }
  *got = 0;
  SetLastErrno(errno);
  return false;
}

constexpr int kRefused = -2;

// Makes the file at `path`, which did not exist: decided from its folder
// before anything is made, and made there with O_EXCL, so that the run
// knows it made it. While a FIFO input has had no writer yet, nothing is
// made before one comes, so that a run given up meanwhile (Ctrl-C)
// leaves the folder as it was. The descriptor; -1 with errno set where
// the system refuses; kRefused with the code left where the program
// does. `*folder` is left open (the caller closes it) where the file was
// made by this call.
int CreateFile(const char* path, int* folder, const char** name) {
  const int at = OpenFolderOf(path, name);
  if (at < 0) return -1;
  if (NewFileHeldForReading(at)) {
    close(at);
    SetLastError(kErrorSharingViolation);
    return kRefused;
  }
  if (g_fifo_without_writer >= 0 && !WaitForWriter(g_fifo_without_writer)) {
    const int error = errno;
    close(at);
    errno = error;
    return -1;
  }
  int fd = openat(at, *name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    *folder = at;
    return fd;
  }
  const int error = errno;
  close(at);
  if (error != EEXIST) {
    errno = error;
    return -1;
  }
  // Made meanwhile by another, or a symbolic link to a file still to be
  // made: opened by its path, and checked as any file that is there.
  return open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

// The steps of OpenFileForWriting, in its order.

// A descriptor the process was started with, named as the output: a copy,
// written where the descriptor stands (appended, where the shell opened it
// so), never truncated, and with no lock, as for reading.
Handle OpenHeldForWriting(int held) {
  assert(held >= 0);
  struct stat info;
  const int fd = CopyHeldDescriptor(held, O_WRONLY, &info);
  if (fd < 0) return kInvalidHandle;
  if (HeldForReading(info, fd)) return Abandon(fd, kErrorSharingViolation);
  return fd;
}

// A FIFO that this process reads is refused before it is opened: an open
// for writing counts as a writer (fifo(7): a FIFO's reader sees the end of
// the data once every writer has closed it), so its reader would take one
// that came and went for the end of the data.
bool IsFifoHeldForReading(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISFIFO(info.st_mode) && HeldForReading(info, -1);
}

// A file this run made: the folder that holds it, open, and its name there.
struct NewFile {
  int folder = -1;
  const char* name = nullptr;
};

// The output opened without truncation, where it exists (the file may only
// change once it is known not to be a file open for reading), or else made
// (CreateFile, which fills `made`). The descriptor; -1 with the code set.
int OpenOrMake(const char* path, NewFile* made) {
  assert(made->folder < 0);
  int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    fd = CreateFile(path, &made->folder, &made->name);
    if (fd == kRefused) return -1;
  }
  if (fd < 0) SetOpenError(errno, path);
  return fd;
}

// Closes the folder of a file this run made. Where the open failed after
// all (`remove`, the made file's stat), the file is removed first, where
// its name still holds that inode, so that a failed open leaves no file
// behind.
void CloseMade(NewFile* made, const struct stat* remove) {
  assert(made->folder >= 0 && made->name != nullptr);
  struct stat named;
  if (remove != nullptr && fstatat(made->folder, made->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == remove->st_dev && named.st_ino == remove->st_ino) {
    unlinkat(made->folder, made->name, 0);
  }
  close(made->folder);
  made->folder = -1;
}

// The output open at `fd`, whose stat is `info`, made ready to be written;
// kInvalidHandle, with `fd` closed and the code set, where it may not be.
// A file that this run made (`new_file`) is not asked whether it is held:
// made with O_EXCL in the folder already checked, it is a new inode that
// no reader holds and no stand-in is, in a file system already decided.
// A regular output is locked against other writers, and emptied only once
// a FIFO input has its writer, so that a run given up meanwhile changes
// nothing.
Handle PrepareOutput(int fd, const char* path, bool new_file, const struct stat& info) {
  assert(fd >= 0);
  if (!new_file) {
    if (IsStandIn(info)) return Abandon(fd, NotFoundError(path));
    if (HeldForReading(info, fd)) return Abandon(fd, kErrorSharingViolation);
  }
  if (S_ISREG(info.st_mode)) {
    if (LockConflicts(fd, LOCK_EX)) return Abandon(fd, kErrorSharingViolation);
    if (g_fifo_without_writer >= 0 && !WaitForWriter(g_fifo_without_writer)) {
      return Abandon(fd, TranslateErrno(errno));
    }
    if (info.st_size != 0 && ftruncate(fd, 0) != 0) return Abandon(fd, TranslateErrno(errno));
  }
  if (!RememberOwn(fd)) return Abandon(fd, kErrorTooManyOpenFiles);
  return fd;
}

}  // namespace

Handle OpenFileForReading(const char* path) {
  struct stat info;
  if (int held = HeldDescriptor(path); held >= 0) {
    // Read from where the descriptor stands, with no lock: the lock would
    // stay on the shell's open file after the program ends.
    int fd = CopyHeldDescriptor(held, O_RDONLY, &info);
    if (fd < 0) return kInvalidHandle;
    if (S_ISDIR(info.st_mode)) return Abandon(fd, kErrorAccessDenied);
    if (!RememberReader(fd, info)) return Abandon(fd, kErrorTooManyOpenFiles);
    return fd;
  }
  int no_wait = NamesFifo(path) ? O_NONBLOCK : 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | no_wait);
  if (fd < 0) {
    SetOpenError(errno, path);
    return kInvalidHandle;
  }
  if (fstat(fd, &info) != 0) return Abandon(fd, TranslateErrno(errno));
  if (IsStandIn(info)) return Abandon(fd, NotFoundError(path));
  if (S_ISDIR(info.st_mode)) return Abandon(fd, kErrorAccessDenied);
  if (S_ISREG(info.st_mode) && LockConflicts(fd, LOCK_SH)) {
    return Abandon(fd, kErrorSharingViolation);
  }
  if (no_wait != 0) {
    // Replaced by something else since the look: its reads wait as usual.
    if (!S_ISFIFO(info.st_mode)) {
      if (!ReadsWait(fd)) return Abandon(fd, TranslateErrno(errno));
    } else {
      g_fifo_without_writer = fd;
    }
  }
  if (!RememberReader(fd, info) || !RememberOwn(fd)) return Abandon(fd, kErrorTooManyOpenFiles);
  return fd;
}

Handle OpenFileForWriting(const char* path) {
  if (int held = HeldDescriptor(path); held >= 0) return OpenHeldForWriting(held);
  if (IsFifoHeldForReading(path)) {
    SetLastError(kErrorSharingViolation);
    return kInvalidHandle;
  }
  NewFile made;
  const int fd = OpenOrMake(path, &made);
  if (fd < 0) return kInvalidHandle;
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  const Handle output =
      known ? PrepareOutput(fd, path, made.folder >= 0, info) : Abandon(fd, TranslateErrno(errno));
  if (made.folder >= 0) CloseMade(&made, output == kInvalidHandle && known ? &info : nullptr);
  return output;
}

// A FIFO is opened for reading without waiting for a writer, so that the
// same FIFO named as the output is refused at once; the opening of a
// regular output, or else the first read, waits for the writer instead, as
// the open would have. The protocol of this one descriptor: set by
// OpenFileForReading for a FIFO opened O_NONBLOCK; while it is set,
// OpenFileForWriting (CreateFile for a new output) makes or truncates
// nothing before WaitForWriter; WaitForWriter clears it and makes the
// FIFO's reads wait again, and ReadFile calls it on a first read that comes
// before any open for writing; CloseFile clears it.
int detail::g_fifo_without_writer = -1;

bool detail::ReadOtherwise(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got,
                           int error) {
  const int fd = static_cast<int>(handle);
  if (error == 0) {
    if (WaitForWriter(fd)) return ReadOnce(fd, buffer, size, got);
    error = errno;
  } else if (error == EINTR) {
    return ReadOnce(fd, buffer, size, got);
  }
  *got = 0;
  SetLastErrno(error);
  return false;
}

bool detail::FinishWrite(int fd, const void* buffer, std::uint32_t size, long count) {
  const char* bytes = static_cast<const char*>(buffer);
  int error = 0;
  if (count < 0) {
    error = static_cast<int>(-count);
    if (error == EINTR) error = WriteAll(fd, bytes, size);
  } else if (count == 0) {
    error = EIO;
  } else {
    const auto written = static_cast<std::uint32_t>(count);
    error = WriteAll(fd, bytes + written, size - written);
  }
  if (error == 0) return true;
  SetLastErrno(error);
  return false;
}

bool CloseFile(Handle handle) {
  int fd = static_cast<int>(handle);
  ForgetReader(fd);
  ForgetOwn(fd);
  if (fd == g_fifo_without_writer) g_fifo_without_writer = -1;
  // On Linux the descriptor is released even when close reports EINTR, so
  // it is not closed again and the call counts as done (close(2), "Dealing
  // with error returns from close()").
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
