// SPDX-License-Identifier: MIT
// Files on POSIX systems: opening with the sharing rules of the program
// (others may read an open file but not write it), block transfers, and
// the kind of an opened handle.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace eqtail::platform::posix {

Handle OpenFileForReading(const char* path);
Handle OpenFileForWriting(const char* path);
bool ReadFile(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got);
bool WriteFile(Handle handle, const void* buffer, std::uint32_t size);
bool CloseFile(Handle handle);
FileKind KindOfFile(Handle handle);

}  // namespace eqtail::platform::posix
