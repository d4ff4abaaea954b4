// SPDX-License-Identifier: MIT
#include "platform/posix/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/assertion.h"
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
  return FolderOf(path, folder, &name) && sys::Stat(folder, info);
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

// A descriptor open for reading on the regular file or folder at `path`,
// whose look (O_PATH) is `seen`, for the storage walk to ask its file
// system by ioctl, which an O_PATH descriptor does not take (the name of
// its block device, where sysfs is missing); opening a regular file or a
// folder for reading changes nothing. -1 where the stats alone decide
// (DecidedByStat: `new_file` as there), or none can be had.
int OpenForAsking(const char* path, const struct stat& seen, bool new_file) {
  if ((!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) || DecidedByStat(seen, new_file)) {
    return -1;
  }
  const int folder = S_ISDIR(seen.st_mode) ? O_DIRECTORY : 0;
  const int fd = sys::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | folder);
  struct stat info;
  if (fd >= 0 &&
      (!sys::FStat(fd, &info) || info.st_dev != seen.st_dev || info.st_ino != seen.st_ino)) {
    sys::Close(fd);
    return -1;
  }
  return fd;
}

// Whether a new file in the folder open (O_PATH) at `at`, whose path is
// `folder`, would lie on the storage of a file held for reading.
bool NewFileRefused(int at, const char* folder) {
  struct stat seen;
  if (!sys::FStat(at, &seen)) return false;  // the creation reports it
  const int asking = OpenForAsking(folder, seen, true);
  const bool refused = NewFileHeldForReading(asking >= 0 ? asking : at);
  if (asking >= 0) sys::Close(asking);
  return refused;
}

// Closes `fd` after a failed step, keeping that step's error number; the
// tables forget it.
Handle Abandon(int fd, std::int32_t code) {
  ForgetReader(fd);
  ForgetOwn(fd);
  sys::Close(fd);
  SetLastError(code);
  return kInvalidHandle;
}

// Emulates the share mode "others may read, not write" with an advisory
// lock taken without waiting. A file system that refuses locks is no error.
bool LockConflicts(int fd, int operation) {
  while (Calls().flock(fd, operation | LOCK_NB) != 0) {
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
// the system refuses (EEXIST where the name is taken: by a file made
// meanwhile, or by a symbolic link); kRefused with the code left where the
// program does. `*folder` is left open (the caller closes it) where the
// file was made by this call.
int CreateFile(const char* path, int* folder, const char** name) {
  char folder_path[4096];
  if (!FolderOf(path, folder_path, name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int at = sys::Open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return -1;
  if (NewFileRefused(at, folder_path)) {
    sys::Close(at);
    SetLastError(kErrorSharingViolation);
    return kRefused;
  }
  if (g_fifo_without_writer >= 0 && !WaitForWriter(g_fifo_without_writer)) {
    const int error = errno;
    sys::Close(at);
    errno = error;
    return -1;
  }
  const int fd = sys::OpenAt(at, *name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    *folder = at;
    return fd;
  }
  const int error = errno;
  sys::Close(at);
  errno = error;
  return -1;
}

// The steps of OpenFileForWriting, in its order.

// A descriptor the process was started with, named as the output: a copy,
// written where the descriptor stands (appended, where the shell opened it
// so), never truncated, and with no lock, as for reading.
Handle OpenHeldForWriting(int held) {
  EQTAIL_PLATFORM_ASSERT(held >= 0);
  struct stat info;
  const int fd = CopyHeldDescriptor(held, O_WRONLY, &info);
  if (fd < 0) return kInvalidHandle;
  if (HeldForReading(info, fd)) return Abandon(fd, kErrorSharingViolation);
  return fd;
}

// The output's path, followed through symbolic links to files still to be
// made, and, where this run made the file, the folder that holds it, open,
// and its name there (which points into `path`).
struct NewFile {
  char path[4096];
  int folder = -1;
  const char* name = nullptr;
};

// The code that refuses writing the file that `info` describes, open at
// `fd` (an O_PATH descriptor before the open for writing), at `path`; 0
// where it may be written.
std::int32_t Refusal(const struct stat& info, int fd, const char* path) {
  if (S_ISDIR(info.st_mode)) return 0;  // the open for writing refuses it
  if (IsStandIn(info)) return NotFoundError(path);
  if (HeldForReading(info, fd)) return kErrorSharingViolation;
  return 0;
}

// Opens for writing the file looked at through the O_PATH descriptor
// `look`, by its link in /proc/self/fd, so that the open reaches that very
// file even where its name was replaced meanwhile (an overlay copies up
// the file it opens for writing; one not decided must not be). Without
// /proc, by `path`.
int OpenLookedAt(int look, const char* path) {
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", look);
  const int fd = sys::Open(link, kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  return sys::Open(path, kFlags);
}

// The output that is there, decided before it is opened for writing: the
// open for writing may change it (an overlay copies the file up into its
// upper layer, a FIFO counts a writer), so the file is looked at through
// an O_PATH descriptor, which changes nothing, and opened only where it
// may be written, through that descriptor. Where the open reaches another
// file than the look all the same (no /proc, and the name replaced
// meanwhile), that one is decided as well. The descriptor and its stat;
// -1 with errno set where there is no file (ENOENT) or the system
// refuses; kRefused with the code left.
int OpenThere(const char* path, struct stat* info) {
  const int look = sys::Open(path, O_PATH | O_CLOEXEC);
  if (look < 0) return -1;
  struct stat seen;
  if (!sys::FStat(look, &seen)) {
    const int error = errno;
    sys::Close(look);
    errno = error;
    return -1;
  }
  const int asking = OpenForAsking(path, seen, false);
  std::int32_t refusal = Refusal(seen, asking >= 0 ? asking : look, path);
  if (asking >= 0) sys::Close(asking);
  if (refusal != 0) {
    sys::Close(look);
    SetLastError(refusal);
    return kRefused;
  }
  const int fd = OpenLookedAt(look, path);
  const int error = errno;
  sys::Close(look);
  errno = error;
  if (fd < 0) return -1;
  if (!sys::FStat(fd, info)) {
    Abandon(fd, TranslateErrno(errno));
    return kRefused;
  }
  if (info->st_dev != seen.st_dev || info->st_ino != seen.st_ino) {
    refusal = Refusal(*info, fd, path);
    if (refusal != 0) {
      Abandon(fd, refusal);
      return kRefused;
    }
  }
  return fd;
}

// Where the name `made->path` is taken although no file is there to open:
// a symbolic link to a file still to be made. Its target, as the kernel
// follows it from the link's folder, replaces `made->path`. 1 where it
// did; 0 where the name is no link (a file made meanwhile, which the next
// open finds); -1 with errno set where the target does not fit.
int FollowLinkToNewFile(NewFile* made) {
  char target[sizeof made->path];
  const ssize_t length = sys::ReadLink(made->path, target, sizeof target);
  if (length <= 0) return 0;
  if (length >= static_cast<ssize_t>(sizeof target)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target[length] = '\0';
  char folder[sizeof made->path];
  const char* name = nullptr;
  int written = -1;
  if (target[0] == '/') {
    written = std::snprintf(made->path, sizeof made->path, "%s", target);
  } else if (FolderOf(made->path, folder, &name)) {
    written = std::snprintf(made->path, sizeof made->path, "%s/%s", folder, target);
  }
  if (written < 0 || written >= static_cast<int>(sizeof made->path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 1;
}

// Closes the folder of a file this run made. Where the open failed after
// all (`remove`, the made file's stat), the file is removed first, where
// its name still holds that inode, so that a failed open leaves no file
// behind.
void CloseMade(NewFile* made, const struct stat* remove) {
  EQTAIL_PLATFORM_ASSERT(made->folder >= 0 && made->name != nullptr);
  struct stat named;
  if (remove != nullptr && sys::StatAt(made->folder, made->name, &named, AT_SYMLINK_NOFOLLOW) &&
      named.st_dev == remove->st_dev && named.st_ino == remove->st_ino) {
    Calls().unlinkat(made->folder, made->name, 0);
  }
  sys::Close(made->folder);
  made->folder = -1;
}

// As many links as the kernel follows in one path (MAXSYMLINKS,
// include/linux/namei.h; path_resolution(7)); the tries of OpenOrMake are
// bounded by it, so that a name made and removed again and again by
// another process ends in ELOOP too.
constexpr int kMostLinks = 40;

// The output opened without truncation, where it exists (OpenThere), or
// else made (CreateFile, which fills `made`), its name followed through
// any symbolic links to a file still to be made, so that the new file is
// decided from the folder it is made in. The descriptor and its stat; -1
// with the code set.
int OpenOrMake(const char* path, NewFile* made, struct stat* info) {
  EQTAIL_PLATFORM_ASSERT(made->folder < 0);
  const int written = std::snprintf(made->path, sizeof made->path, "%s", path);
  errno = ENAMETOOLONG;
  for (int tries = 0; written >= 0 && written < static_cast<int>(sizeof made->path); ++tries) {
    if (tries > kMostLinks) {
      errno = ELOOP;
      break;
    }
    int fd = OpenThere(made->path, info);
    if (fd == kRefused) return -1;
    if (fd >= 0) return fd;
    if (errno != ENOENT) break;
    fd = CreateFile(made->path, &made->folder, &made->name);
    if (fd == kRefused) return -1;
    if (fd >= 0) {
      if (sys::FStat(fd, info)) return fd;
      const int error = errno;
      sys::Close(fd);
      CloseMade(made, nullptr);
      errno = error;
      break;
    }
    // The name is taken: by a file made meanwhile, which the next try
    // opens as any file that is there, or by a link to one still to be
    // made, which the next try follows.
    if (errno != EEXIST || FollowLinkToNewFile(made) < 0) break;
  }
  // Judged by the name reached: "file not found" or "path not found" as
  // the folder of the file still to be made exists or not.
  SetOpenError(errno, made->path);
  return -1;
}

// The output open at `fd`, whose stat is `info`, made ready to be written;
// kInvalidHandle, with `fd` closed and the code set, where it may not be.
// It was decided before it was opened (OpenThere) or made (CreateFile). A
// regular output is locked against other writers, and emptied only once
// a FIFO input has its writer, so that a run given up meanwhile changes
// nothing.
Handle PrepareOutput(int fd, const struct stat& info) {
  EQTAIL_PLATFORM_ASSERT(fd >= 0);
  if (S_ISREG(info.st_mode)) {
    if (LockConflicts(fd, LOCK_EX)) return Abandon(fd, kErrorSharingViolation);
    if (g_fifo_without_writer >= 0 && !WaitForWriter(g_fifo_without_writer)) {
      return Abandon(fd, TranslateErrno(errno));
    }
    if (info.st_size != 0 && Calls().ftruncate(fd, 0) != 0)
      return Abandon(fd, TranslateErrno(errno));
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
  int fd = sys::Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | no_wait);
  if (fd < 0) {
    SetOpenError(errno, path);
    return kInvalidHandle;
  }
  if (!sys::FStat(fd, &info)) return Abandon(fd, TranslateErrno(errno));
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
  NewFile made;
  struct stat info;
  const int fd = OpenOrMake(path, &made, &info);
  if (fd < 0) return kInvalidHandle;
  const Handle output = PrepareOutput(fd, info);
  if (made.folder >= 0) CloseMade(&made, output == kInvalidHandle ? &info : nullptr);
  return output;
}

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
  if (sys::Close(fd) != 0 && errno != EINTR) {
    SetLastErrno(errno);
    return false;
  }
  return true;
}

FileKind KindOfFile(Handle handle) {
  struct stat info;
  if (!sys::FStat(static_cast<int>(handle), &info)) {
    SetLastErrno(errno);
    return FileKind::kUnknown;
  }
  if (S_ISCHR(info.st_mode)) return FileKind::kCharacter;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileKind::kPipe;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::kDisk;
  return FileKind::kUnknown;
}

}  // namespace eqtail::platform::posix
