// SPDX-License-Identifier: MIT
// Paths that name a descriptor the process already holds: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and every other
// path whose last step the kernel resolves to a descriptor link of this
// process. A shell or an awk takes these names as the descriptor itself,
// and so does the program: opening the path anew would make a second open
// file, which would truncate what the shell opened for appending, read a
// file again from its first byte that the shell had half read, and fail on
// a socket.
#pragma once

namespace eqtail::platform::posix {

// The descriptor that `path` names; -1 when the path is no such name.
// Decided by where the kernel resolves it, not by its spelling: the
// folders on the way are opened by the kernel (symbolic links, ".", "..",
// repeated slashes and all), and a symbolic link at the last step is
// followed from its folder as the kernel follows it, up to the kernel's
// limit of 40 links. The path names descriptor N when its last step is
// the entry N of this process's descriptor folder (<pid>/fd, or
// <pid>/task/<tid>/fd of its thread) in any instance of procfs, the one at
// /proc or another mounted elsewhere, whatever reached it.
int NamedDescriptor(const char* path);

}  // namespace eqtail::platform::posix
