// SPDX-License-Identifier: MIT
#include "platform/posix/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>

namespace eqtail::platform::posix {
namespace {

// The calls whose C library functions take their last argument as "..."
// or another type than the table's, each as the table's signature.
int SystemOpenAt(int folder, const char* path, int flags, unsigned mode) {
  return openat(folder, path, flags, static_cast<mode_t>(mode));
}
int SystemOpenAt2(int folder, const char* path, int flags, unsigned mode,
                  unsigned long long resolve) {
  struct open_how how = {};
  // Through unsigned first: a flags value with bit 31 set would otherwise sign-extend to
  // 0xFFFFFFFF80000000, and openat2, unlike openat, refuses flag bits it does not know (EINVAL).
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
  // openat2 also refuses a nonzero mode unless flags ask for a file to be created; openat ignores
  // it there.
  how.mode = mode;
  how.resolve = resolve;
  // The size tells the kernel which layout of open_how the caller was built with.
  return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
}
long SystemRead(int fd, void* bytes, unsigned long size) {
  return read(fd, bytes, size);
}
long SystemWrite(int fd, const void* bytes, unsigned long size) {
  return write(fd, bytes, size);
}
int SystemIoctl(int fd, unsigned long request, void* argument) {
  return ioctl(fd, request, argument);
}
// readlinkat puts no NUL after the text, and a count equal to `size` may mean that the target was
// cut.
long SystemReadLinkAt(int folder, const char* path, char* text, unsigned long size) {
  return readlinkat(folder, path, text, size);
}
long SystemGetDents(int fd, void* entries, unsigned long size) {
  return getdents64(fd, entries, size);
}
long SystemGetXattr(const char* path, const char* name, void* value, unsigned long size) {
  return lgetxattr(path, name, value, size);
}
int SystemFcntl(int fd, int command, long argument) {
  return fcntl(fd, command, argument);
}
int SystemPoll(struct pollfd* fds, unsigned long count, int timeout) {
  return poll(fds, count, timeout);
}
int SystemEventFd(unsigned value, int flags) {
  return eventfd(value, flags);
}
int SystemGetPid() {
  return static_cast<int>(getpid());
}
// A failure is MAP_FAILED, not null. Without MREMAP_MAYMOVE in `flags`, a block that cannot grow
// in place fails.
void* SystemRemap(void* block, std::size_t size, std::size_t new_size, int flags) {
  return mremap(block, size, new_size, flags);
}

// Functions whose type already matches the member go in directly, the rest through the wrappers
// above. An entry left out would be a null pointer that crashes when called, so a new member of
// SystemCalls needs its line here, in the order of declaration.
constexpr SystemCalls kSystem = {
    .openat = &SystemOpenAt,
    .openat2 = &SystemOpenAt2,
    .close = &close,
    .read = &SystemRead,
    .write = &SystemWrite,
    .fstatat = &fstatat,
    .fstatfs = &fstatfs,
    .ioctl = &SystemIoctl,
    .readlinkat = &SystemReadLinkAt,
    .unlinkat = &unlinkat,
    .ftruncate = &ftruncate,
    .getdents64 = &SystemGetDents,
    .lgetxattr = &SystemGetXattr,
    .fcntl = &SystemFcntl,
    .flock = &flock,
    .poll = &SystemPoll,
    .socket = &socket,
    .eventfd = &SystemEventFd,
    .sigaction = &sigaction,
    .getpid = &SystemGetPid,
    .mmap = &mmap,
    .mremap = &SystemRemap,
    .munmap = &munmap,
    .madvise = &madvise,
};
SystemCalls g_calls = kSystem;

}  // namespace

// Gives kSystem even while a replacement is in use, so a caller can copy it, change one entry and
// install the result.
SystemCalls DefaultSystemCalls() {
  return kSystem;
}

const SystemCalls& Calls() {
  return g_calls;
}

// The old table is copied before the new one lands, so passing the result back restores it. The
// assignment takes no lock, so no other thread may be making calls meanwhile.
SystemCalls SetSystemCalls(const SystemCalls& calls) {
  const SystemCalls previous = g_calls;
  g_calls = calls;
  return previous;
}

namespace sys {

int Open(const char* path, int flags, unsigned mode) {
  return g_calls.openat(AT_FDCWD, path, flags, mode);
}
int OpenAt(int folder, const char* path, int flags, unsigned mode) {
  return g_calls.openat(folder, path, flags, mode);
}
int Close(int fd) {
  return g_calls.close(fd);
}
long Read(int fd, void* bytes, unsigned long size) {
  return g_calls.read(fd, bytes, size);
}
bool Stat(const char* path, struct stat* info) {
  return g_calls.fstatat(AT_FDCWD, path, info, 0) == 0;
}
bool StatAt(int folder, const char* path, struct stat* info, int flags) {
  return g_calls.fstatat(folder, path, info, flags) == 0;
}
// AT_EMPTY_PATH makes fstatat describe `fd` itself, so one table entry serves paths and
// descriptors, and a replacement has to honour that flag.
bool FStat(int fd, struct stat* info) {
  return g_calls.fstatat(fd, "", info, AT_EMPTY_PATH) == 0;
}
long ReadLink(const char* path, char* text, unsigned long size) {
  return g_calls.readlinkat(AT_FDCWD, path, text, size);
}
long ReadLinkAt(int folder, const char* path, char* text, unsigned long size) {
  return g_calls.readlinkat(folder, path, text, size);
}
int Fcntl(int fd, int command, long argument) {
  return g_calls.fcntl(fd, command, argument);
}

}  // namespace sys

}  // namespace eqtail::platform::posix
