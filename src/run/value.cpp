/*
 * Finds a line's last "=" and copies the bytes after a position into a string.
 */
#include "run/value.h"

#include "bytes/code_page.h"

namespace eqtail {

std::size_t FindLastSeparator(std::string_view line) {
  return FindLastCharacter(line, '=');
}

void TailAfter(std::string_view line, std::size_t position, std::string& value) {
  // For "a=bc" and position 2 this is "bc"; a position past the end throws std::out_of_range.
  value.assign(line.substr(position));
}

}  // namespace eqtail
