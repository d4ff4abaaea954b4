// SPDX-License-Identifier: MIT
// The system calls of the POSIX layer that tests replace, to show what the
// program does where a system answers otherwise than this one: one table,
// one setter. (The storage resolver asks the kernel through a table of its
// own, storage/storage.h's StorageSources.)
#pragma once

namespace eqtail::platform::posix {

struct SystemCalls {
  // The advisory lock (flock's signature). A file system without a lock
  // manager refuses it (ENOLCK).
  int (*lock)(int fd, int operation);
  // A write after one that did not take a whole buffer (WriteAll): the
  // count written, or -1 with the error number in *error. The first write
  // of a buffer is always the system's own.
  long (*write)(int fd, const void* bytes, unsigned long size, int* error);
};

// The system's own calls.
SystemCalls DefaultSystemCalls();
// The table in use.
const SystemCalls& Calls();
// Puts `calls` in use; returns the table it replaces.
SystemCalls SetSystemCalls(const SystemCalls& calls);

}  // namespace eqtail::platform::posix
