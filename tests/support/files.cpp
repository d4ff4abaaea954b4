// SPDX-License-Identifier: MIT
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace eqtail::support {

// Copies the stream buffer in binary mode, so line endings and zero bytes come through unchanged.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace eqtail::support
