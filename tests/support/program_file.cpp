// SPDX-License-Identifier: MIT
#include "support/program_file.h"

#include "support/child_process.h"
#include "support/files.h"

namespace eqtail::support {

std::string ProgramBytes() {
  return ReadWholeFile(ProgramPath());
}

bool ProgramIsBigEndian() {
  static const bool big = [] {
    std::string head = ProgramBytes().substr(0, 6);
    return head.size() == 6 &&
           head.compare(0, 4,
                        "\x7F"
                        "ELF") == 0 &&
           head[5] == 2;
  }();
  return big;
}

std::string ProgramCharsetFolder() {
  std::string bytes = ProgramBytes();
  for (std::size_t end = bytes.find("/gconv"); end != std::string::npos;
       end = bytes.find("/gconv", end + 1)) {
    std::size_t begin = bytes.rfind('\0', end);
    std::string text = bytes.substr(begin + 1, end + 6 - begin - 1);
    if (text.rfind("/usr/lib", 0) == 0 && bytes[end + 6] == '\0') return text;
  }
  return "";
}

}  // namespace eqtail::support
