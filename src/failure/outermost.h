// SPDX-License-Identifier: MIT
// The outermost level of the run: every exception that leaves the run
// sequence ends here, in the failure report and exit status 1; and the end
// of the process, which every run reaches.
#pragma once

#include "exceptions/exceptions.h"

namespace eqtail {

// Set as the first step of every run, and never cleared. While it is set,
// ReportFailure writes out what standard output still holds ahead of the
// report; the report itself always goes to standard error.
extern bool ConsoleProgram;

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
