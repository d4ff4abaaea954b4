// SPDX-License-Identifier: MIT
// The descriptors a path may name (named_handle.h): those the process was
// started with, which a path such as /dev/stdout reaches and which are used
// as they are, and those it opened itself, which are not such handles.
#pragma once

#include <sys/stat.h>

namespace eqtail::platform::posix {

// The descriptors this process opened itself, and still holds. False where
// the table is full: the open is then refused (kErrorTooManyOpenFiles).
bool RememberOwn(int fd);
void ForgetOwn(int fd);
bool IsOwn(int fd);

// The descriptor that `path` names where the process has held it since it
// started; -1 where the path is to be opened as a path.
int HeldDescriptor(const char* path);

// A handle of its own on held descriptor `fd`, for `access` (O_RDONLY or
// O_WRONLY), with its fstat in *info; -1 with the code left where there is
// none (held_descriptors.cpp says which).
int CopyHeldDescriptor(int fd, int access, struct stat* info);

}  // namespace eqtail::platform::posix
