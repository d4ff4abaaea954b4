// SPDX-License-Identifier: MIT
// The outermost level of the run and the failure report.
#pragma once

#include <cstddef>
#include <string_view>

#include "exceptions/exceptions.h"

namespace eqtail {

// Set as the first step of every run, and never cleared. While it is set,
// ReportFailure writes out what standard output still holds ahead of the
// report; the report itself always goes to standard error.
extern bool ConsoleProgram;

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

// Writes the failure report to standard error and ends the process with
// exit status 1. Takes no memory from the heap.
[[noreturn]] void ReportFailure(const Exception& failure, const void* failure_address);

// Runs `sequence` inside the outermost level: every exception that leaves
// it, a failed check or a failed memory request, goes to ReportFailure.
void RunOutermost(void (*sequence)());

// The end of every run: closes the standard-output channel, which writes
// out what it holds (a failure there goes unreported), then exits.
[[noreturn]] void EndProcess(int status);

}  // namespace eqtail
