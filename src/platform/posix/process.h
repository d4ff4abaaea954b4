// SPDX-License-Identifier: MIT
// The process on POSIX systems: its state at start-up, its standard
// handles, the module that holds a code address, and its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace eqtail::platform::posix {

// Fills the standard descriptors that were closed at start-up with
// /dev/null and ignores SIGPIPE and SIGXFSZ (see Services::StartProcess).
void StartProcess();

// Standard descriptor `fd` (1 or 2); kInvalidHandle, with EBADF's code
// left, when it was closed at start-up or is closed now.
Handle StandardHandle(int fd);

bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start);
std::size_t ExecutablePath(char* path, std::size_t size);

}  // namespace eqtail::platform::posix
