// SPDX-License-Identifier: MIT
// Line output to a text channel: values, line ends and the hand-over of
// full blocks.
//
// What it keeps true of an output channel:
// - buffer[0, position) waits for the system; between two writes
//   position < kBufferSize (a full block goes at once).
// - text_limit and line_end_limit bound what the inline writes may add
//   before the complete operation takes over (0 on a closed channel).
#pragma once

#include "textfile/text_channel.h"

namespace eqtail {

namespace detail {
void WriteText(TTextFile& file, std::string_view bytes);
void WriteLineEnd(TTextFile& file);
}  // namespace detail

// Appends the bytes; a buffer that becomes full goes to the system.
inline void WriteText(TTextFile& file, std::string_view bytes) {
  // A closed channel, or one open for input, has a text_limit of 0, so its
  // writes go to the complete operation, which leaves the code.
  if (bytes.size() + file.position < file.text_limit) {
    // An empty view may have no pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(file.buffer + file.position, bytes.data(), bytes.size());
    file.position += static_cast<std::uint32_t>(bytes.size());
    return;
  }
  detail::WriteText(file, bytes);
}

// Appends CR LF; on a character device the buffer then goes to the system.
inline void WriteLineEnd(TTextFile& file) {
  // The position is taken once and CR LF stored in one move: after a store
  // of single bytes, which may alias any field, it would be loaded again.
  const std::uint32_t position = file.position;
  // 0 off output and with line flush: those go to the complete operation.
  if (position + 2 < file.line_end_limit) {
    static constexpr unsigned char kLineEnd[2] = {kCR, kLF};
    std::memcpy(file.buffer + position, kLineEnd, 2);
    file.position = position + 2;
    return;
  }
  detail::WriteLineEnd(file);
}

}  // namespace eqtail
