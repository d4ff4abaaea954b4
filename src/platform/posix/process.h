// SPDX-License-Identifier: MIT
// The process on POSIX systems: its state at start-up, its standard
// handles, and the module that holds a code address. (Its end, _exit, is
// in posix_services.cpp.)
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace eqtail::platform::posix {

// Fills the standard descriptors that were closed at start-up with stand-ins
// that no path can open again, and ignores SIGPIPE and SIGXFSZ (see
// Services::StartProcess).
void StartProcess();

// True when `path` reaches the stand-in of a closed standard descriptor
// (/dev/stdout, /proc/self/fd/1, ...). Only asked after an open of `path`
// failed with ENXIO, which is what opening a socket or an eventfd gives.
bool NamesStandIn(const char* path);

// True when the opened file `info` describes is a stand-in: /dev/null,
// where it had to stand in, is then opened by no path.
bool IsStandIn(const struct stat& info);

// True when `fd` is a standard descriptor (0, 1 or 2) that was closed when
// the process started, and so holds a stand-in.
bool ClosedAtStart(int fd);

// Standard descriptor `fd` (1 or 2); kInvalidHandle, with EBADF's code
// left, when it was closed at start-up or is closed now.
Handle StandardHandle(int fd);

bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start);
// The program file's path, without the suffix the system adds to the name
// of a removed file.
std::size_t ExecutablePath(char* path, std::size_t size);

}  // namespace eqtail::platform::posix
