// SPDX-License-Identifier: MIT
// The kernel's short text files (sysfs, procfs) and folders, read through
// the table of system calls; the caller owns every buffer.
#pragma once

#include <cstddef>

namespace eqtail::platform::posix {

// Reads file `path` (relative to the folder open at `folder`, or
// AT_FDCWD) in one read into `text`, which ends with a NUL: its length,
// or -1 where it cannot be opened or read (errno says why). A file longer
// than `size` - 1 bytes is cut.
long ReadShortFile(int folder, const char* path, char* text, std::size_t size);

// Calls `each` with the name of every entry of folder `path` but "." and
// ".."; `each` answers false to stop. False where the folder cannot be
// opened or read (errno says why).
bool ForEachEntry(const char* path, bool (*each)(const char* name, void* context), void* context);

}  // namespace eqtail::platform::posix
