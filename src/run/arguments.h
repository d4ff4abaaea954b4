// SPDX-License-Identifier: MIT
// The program's argument list: non-empty byte strings numbered from 1.
#pragma once

#include <cstddef>
#include <string>

namespace eqtail {

// Takes the list the platform handed the process; argv[0], the program's
// own path, is not part of it, and empty arguments are dropped.
void SetArgumentList(int argc, const char* const* argv);

std::size_t ArgumentCount();
// Argument `index` (from 1), or an empty string past the end of the list.
std::string ArgumentAt(std::size_t index);

}  // namespace eqtail
