// Translation of POSIX errno values into the Windows error numbering that
// the program's messages are keyed on.
#pragma once

#include <cstdint>

namespace eqtail::platform::posix {

// The Windows number for `errno_value`; values without one pass unchanged.
// ENOENT is not in the table: it depends on whether the folder exists, so
// the caller decides between 2 (file not found) and 3 (path not found).
std::int32_t TranslateErrno(int errno_value);

}  // namespace eqtail::platform::posix
