// SPDX-License-Identifier: MIT
#include "run/command_line.h"

namespace eqtail {
namespace {

bool IsSeparator(char byte) {
  auto value = static_cast<unsigned char>(byte);
  return value >= 1 && value <= 32;
}

// A scan through a command line, character by character.
struct CommandLineScan {
  const char* at;
  const char* end;
  CharNext next;

  // Passes over separators and lone pairs of quotes before an argument.
  void SkipToArgument() {
    for (;;) {
      if (at < end && IsSeparator(*at)) {
        ++at;
      } else if (end - at >= 2 && at[0] == '"' && at[1] == '"') {
        at += 2;
      } else {
        return;
      }
    }
  }

  bool AtEnd() const { return at >= end || *at == '\0'; }

  // The argument that starts here: up to the first byte from 0 to 32
  // outside quotes; the quotes themselves are dropped, and a double-byte
  // character is taken whole.
  std::string TakeArgument() {
    std::string argument;
    bool quoted = false;
    while (at < end) {
      unsigned char byte = static_cast<unsigned char>(*at);
      if (!quoted && byte <= 32) break;
      if (byte == '"') {
        quoted = !quoted;
        ++at;
        continue;
      }
      const char* after = next(at);
      if (after > end) after = end;
      argument.append(at, static_cast<std::size_t>(after - at));
      at = after;
    }
    return argument;
  }
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line, CharNext next) {
  // The scan walks a NUL-terminated copy, as the system's own string is.
  std::string text(command_line.substr(0, command_line.find('\0')));
  CommandLineScan scan{text.c_str(), text.c_str() + text.size(), next};
  std::vector<std::string> arguments;
  for (;;) {
    scan.SkipToArgument();
    if (scan.AtEnd()) return arguments;
    std::string argument = scan.TakeArgument();
    if (argument.empty()) return arguments;
    arguments.push_back(std::move(argument));
  }
}

}  // namespace eqtail
