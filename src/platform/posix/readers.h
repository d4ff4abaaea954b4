// SPDX-License-Identifier: MIT
// The files this process holds open for reading, by the storage they rest
// on (storage/storage.h), so that opening for writing a file that shares
// any of it is refused whatever path or device reaches it, with or without
// the advisory locks.
#pragma once

#include <sys/stat.h>

namespace eqtail::platform::posix {

// Adds the file open at `fd` (fstat: `info`); false where the table is
// full, and the open is then refused (kErrorTooManyOpenFiles) rather than
// a reader dropped: a reader forgotten could be written.
bool RememberReader(int fd, const struct stat& info);
void ForgetReader(int fd);
// Whether the file `info` describes, open at `fd` (-1: not opened), shares
// storage with a file held for reading.
bool HeldForReading(const struct stat& info, int fd);
// Whether a new file in the folder open at `folder` would lie on the
// storage of a file held for reading.
bool NewFileHeldForReading(int folder);
// Whether the stats alone settle, for every file held for reading, the
// question above for the file that `info` describes (`new_file`: for a
// new file in the folder it describes), so that no walk of its storage
// needs a descriptor of it.
bool DecidedByStat(const struct stat& info, bool new_file);

}  // namespace eqtail::platform::posix
