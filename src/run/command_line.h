// SPDX-License-Identifier: MIT
// The argument list of a command line given as one string, as Windows
// hands it to a program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace eqtail {

// Steps from a character to the next one in the ANSI code page; a
// double-byte character is passed over as one unit.
using CharNext = const char* (*)(const char* character);

// Splits `command_line` into arguments; the first is the program's own
// path. Bytes 1 to 32 separate arguments; double quotes group bytes into
// one argument and never belong to it; lone pairs of quotes between
// arguments are passed over; a backslash is an ordinary byte. The list ends
// at the first empty argument.
std::vector<std::string> SplitCommandLine(std::string_view command_line, CharNext next);

}  // namespace eqtail
