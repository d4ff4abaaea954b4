// SPDX-License-Identifier: MIT
// Reading a whole file, the one way the tests do it.
#pragma once

#include <string>

namespace eqtail::support {

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace eqtail::support
