// SPDX-License-Identifier: MIT
// The POSIX layer's errors: errno values translated into the Windows
// numbering that the program's messages are keyed on, and the error number
// of the layer's last failed call.
#pragma once

#include <cstdint>
#include <span>

namespace eqtail::platform::posix {

struct ErrnoRow {
  const char* name;  // the errno's symbolic name, as the documentation shows it
  int errno_value;
  std::int32_t code;
};

// Every translation, in the order the documentation lists them.
std::span<const ErrnoRow> ErrnoTable();

// The Windows number for `errno_value`; values without one pass unchanged.
// ENOENT gives 2 (file not found); where the folder that should hold the
// file is missing, the caller makes it 3 (path not found).
std::int32_t TranslateErrno(int errno_value);

// The error number LastError() answers: set by every failed call of the
// layer, kept per thread.
void SetLastError(std::int32_t code);
void SetLastErrno(int errno_value);
std::int32_t LastError();

}  // namespace eqtail::platform::posix
