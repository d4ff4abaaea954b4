// SPDX-License-Identifier: MIT
// Every call that the POSIX layer makes to the kernel, in one table with
// one setter, so that a test can make any of them fail, or answer as a
// given kernel would (tests/support/fake_kernel.h builds one from data: a
// mount table, sysfs folders, procfs answers, link targets). Two kinds of
// call stay outside it, and a test replaces them a level up, in the
// platform's services (platform.h): the transfers' own reads and writes of
// a block (files.h, inline for their cost, and files.cpp's retry of an
// interrupted read), and the end of the process (_exit).
//
// Each member is the system call of its name, with its answer: the count
// or descriptor, and -1 with errno set where it fails. The table is
// constant-initialized, so that it holds before any constructor runs (the
// memory calls serve operator new).
#pragma once

#include <sys/types.h>

#include <cstddef>

struct stat;
struct statfs;
struct pollfd;
struct sigaction;

namespace eqtail::platform::posix {

struct SystemCalls {
  // Files and folders.
  int (*openat)(int folder, const char* path, int flags, unsigned mode);
  // openat2 (Linux 5.6), its open_how given member by member: `resolve`
  // holds the RESOLVE_* flags.
  int (*openat2)(int folder, const char* path, int flags, unsigned mode,
                 unsigned long long resolve);
  int (*close)(int fd);
  // Reads of system files and of short answers; never a transfer's block.
  long (*read)(int fd, void* bytes, unsigned long size);
  // A write after one that did not take a whole buffer (WriteAll).
  long (*write)(int fd, const void* bytes, unsigned long size);
  int (*fstatat)(int folder, const char* path, struct stat* info, int flags);
  int (*fstatfs)(int fd, struct statfs* info);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  long (*readlinkat)(int folder, const char* path, char* text, unsigned long size);
  int (*unlinkat)(int folder, const char* path, int flags);
  int (*ftruncate)(int fd, off_t length);
  long (*getdents64)(int fd, void* entries, unsigned long size);
  // An extended attribute of the file at `path`, its last link not
  // followed.
  long (*lgetxattr)(const char* path, const char* name, void* value, unsigned long size);
  int (*fcntl)(int fd, int command, long argument);
  // The advisory lock (flock's signature). A file system without a lock
  // manager refuses it (ENOLCK).
  int (*flock)(int fd, int operation);
  int (*poll)(struct pollfd* fds, unsigned long count, int timeout);
  // The process.
  int (*socket)(int domain, int type, int protocol);
  int (*eventfd)(unsigned value, int flags);
  int (*sigaction)(int number, const struct sigaction* action, struct sigaction* old);
  int (*getpid)();
  // Memory.
  void* (*mmap)(void* address, std::size_t size, int protection, int flags, int fd, off_t offset);
  void* (*mremap)(void* block, std::size_t size, std::size_t new_size, int flags);
  int (*munmap)(void* block, std::size_t size);
  int (*madvise)(void* block, std::size_t size, int advice);
};

// The system's own calls.
SystemCalls DefaultSystemCalls();
// The table in use.
const SystemCalls& Calls();
// Puts `calls` in use; returns the table it replaces.
SystemCalls SetSystemCalls(const SystemCalls& calls);

// The common forms, through the table.
namespace sys {

int Open(const char* path, int flags, unsigned mode = 0);
int OpenAt(int folder, const char* path, int flags, unsigned mode = 0);
int Close(int fd);
long Read(int fd, void* bytes, unsigned long size);
// stat (following a last link), lstat (AT_SYMLINK_NOFOLLOW at `flags`),
// fstat.
bool Stat(const char* path, struct stat* info);
bool StatAt(int folder, const char* path, struct stat* info, int flags);
bool FStat(int fd, struct stat* info);
long ReadLink(const char* path, char* text, unsigned long size);
long ReadLinkAt(int folder, const char* path, char* text, unsigned long size);
int Fcntl(int fd, int command, long argument = 0);

}  // namespace sys

}  // namespace eqtail::platform::posix
