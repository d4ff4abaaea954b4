// SPDX-License-Identifier: MIT
// Paths that name a descriptor the process already holds: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N and /proc/<own pid>/fd/N. A shell or an awk takes
// these names as the descriptor itself, and so does the program: opening
// the path anew would make a second open file, which would truncate what
// the shell opened for appending, read a file again from its first byte
// that the shell had half read, and fail on a socket.
#pragma once

namespace eqtail::platform::posix {

// The descriptor that `path` names, spelled exactly as above (N in decimal,
// without a sign or leading zeros, as the kernel spells it); -1 when the
// path is no such name. `own_pid` answers the process's id; it is asked
// only for a path under /proc/ that names a process by number.
int NamedDescriptor(const char* path, long (*own_pid)());

}  // namespace eqtail::platform::posix
