// SPDX-License-Identifier: MIT
#include "run/command_line.h"

namespace eqtail {
namespace {

bool IsSeparator(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return value >= 1 && value <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line, CharNext next) {
  // The scan walks a NUL-terminated copy, as the system's own string is.
  std::string text(command_line.substr(0, command_line.find('\0')));
  const char* scan = text.c_str();
  const char* end = scan + text.size();
  auto step = [&](const char* at) {
    const char* after = next(at);
    return after > end ? end : after;
  };

  std::vector<std::string> arguments;
  for (;;) {
    // Separators and lone pairs of quotes before an argument.
    for (;;) {
      if (scan < end && IsSeparator(*scan)) {
        ++scan;
      } else if (end - scan >= 2 && scan[0] == '"' && scan[1] == '"') {
        scan += 2;
      } else {
        break;
      }
    }
    if (scan >= end || *scan == '\0') return arguments;

    std::string argument;
    bool quoted = false;
    while (scan < end) {
      unsigned char byte = static_cast<unsigned char>(*scan);
      if (!quoted && byte <= 32) break;
      if (byte == '"') {
        quoted = !quoted;
        ++scan;
        continue;
      }
      const char* after = step(scan);
      argument.append(scan, static_cast<std::size_t>(after - scan));
      scan = after;
    }
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

}  // namespace eqtail
