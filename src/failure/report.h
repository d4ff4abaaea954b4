// SPDX-License-Identifier: MIT
// The failure report: its text, built in a caller's fixed buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include "exceptions/exceptions.h"

namespace eqtail {

// Size of the buffer ReportFailure builds the report in.
inline constexpr std::size_t kReportBufferSize = 1024;

// Builds "Exception <class> in module <module> at <location>.\r\n<message><suffix>\r\n"
// into `buffer`: at most size - 1 bytes of text and a terminating zero byte.
// Returns the length of the text.
std::size_t FormatFailureReport(const Exception& failure, const void* failure_address, char* buffer,
                                std::size_t size);

// The file name of a module path: the bytes after its last `separator`. A
// separator that can be the second byte of a double-byte character (the
// Windows backslash can, the POSIX slash cannot) does not count where it is one.
std::string_view ModuleName(std::string_view path, char separator);

}  // namespace eqtail
