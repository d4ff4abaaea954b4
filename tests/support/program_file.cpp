// SPDX-License-Identifier: MIT
#include "support/program_file.h"

#include <cstdint>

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

bool ProgramIs32BitWindows() {
  static const bool is32 = [] {
    std::string bytes = ProgramBytes();
    auto little = [&](std::size_t at, int size) {
      std::uint32_t value = 0;
      for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
      return value;
    };
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return false;
    std::size_t header = little(0x3C, 4);
    return header <= bytes.size() - 6 && bytes.compare(header, 4, std::string("PE\0\0", 4)) == 0 &&
           little(header + 4, 2) == 0x14C;
  }();
  return is32;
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
