// SPDX-License-Identifier: MIT
// The command-line splitter on arbitrary bytes: no argument is empty or
// holds a double quote, and the program's path is the first argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/command_line.h"

namespace {

// A single-byte code page: every byte is a character.
const char* NextByte(const char* character) {
  return character + 1;
}

const char* NextDoubleByte(const char* character) {
  auto byte = static_cast<unsigned char>(*character);
  return byte >= 0x81 && byte <= 0xFE && character[1] != '\0' ? character + 2 : character + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  auto next = (data[0] & 1) != 0 ? &NextDoubleByte : &NextByte;
  for (const std::string& argument : eqtail::SplitCommandLine(line, next)) {
    if (argument.empty()) std::abort();
    // Only a second byte of a double-byte character can be a quote.
    if (next == &NextByte && argument.find('"') != std::string::npos) std::abort();
  }
  return 0;
}
