// The value of a line: the bytes after its last "=" that counts. In a
// double-byte code page a "=" that is the second byte of a character does
// not count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eqtail {

// The position (from 1) of the last "=" that is not the second byte of a
// character; 0 when there is none.
std::size_t FindLastSeparator(std::string_view line);

// Replaces `value` with the bytes after `position` up to the end of the line.
void TailAfter(std::string_view line, std::size_t position, std::string& value);

}  // namespace eqtail
