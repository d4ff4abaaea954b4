// SPDX-License-Identifier: MIT
// The run driver: the whole life of the process.
#pragma once

namespace eqtail {

inline constexpr char kUsageLine[] = "Usage: eqtail <input> <output>";

// Runs the program on `argv` and ends the process with its exit status:
// 0 after a complete run or the usage line, 1 after a failure report.
[[noreturn]] void RunProcess(int argc, const char* const* argv);

}  // namespace eqtail
