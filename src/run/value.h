// SPDX-License-Identifier: MIT
// The value of a line: the bytes after its last "=" that counts. In a
// double-byte code page a "=" that is the second byte of a character does
// not count.
#pragma once

#include <cstddef>
#include <string_view>

#include "bytes/code_page.h"
#include "exceptions/assertion.h"

namespace eqtail {

// The position (from 1) of the last "=" that is not the second byte of a
// character; 0 when there is none.
inline std::size_t FindLastSeparator(std::string_view line) {
  return FindLastCharacter(line, '=');
}

// The bytes after `position` up to the end of the line: a view of the
// line's own bytes, which the value is, so it costs no copy.
inline std::string_view TailAfter(std::string_view line, std::size_t position) {
  EQTAIL_ASSERT(position <= line.size());
  return {line.data() + position, line.size() - position};
}

}  // namespace eqtail
