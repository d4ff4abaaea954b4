// SPDX-License-Identifier: MIT
// Line input from a text channel: blocks, line stops and lines.
//
// What it keeps true of an input channel:
// - position <= count, and buffer[position, count) are the bytes read and
//   not yet consumed.
// - stops marks each LF, CR and Ctrl-Z of buffer[0, count), and bit count
//   (the end mark), and nothing from count + 1 on: a search for the next
//   stop needs no bound.
#pragma once

#include "textfile/text_channel.h"

namespace eqtail {

namespace detail {
std::string_view ReadLineText(TTextFile& file, ByteString& text);
// Reads the next block into the buffer's second half, the unread bytes (at
// most a block's worth) just before it, so that a line that runs on into
// the block lies in one piece. False when no byte came: at the end of the
// data (which is then marked) or after a failed read (whose code is left,
// and which is tried again next time).
bool ReadBlock(TTextFile& file);
// The text of a line that the end of the data, or a failed read, ended: the
// unread bytes, a CR at their end dropped; all of them are consumed.
std::string_view LastLineText(TTextFile& file);
bool AtEnd(TTextFile& file);
void SkipLineEnd(TTextFile& file);
// Buffer bytes [begin, end) as text (end <= kInputCapacity).
inline std::string_view View(const TTextFile& file, std::uint32_t begin, std::uint32_t end) {
  EQTAIL_ASSERT(begin <= end && end <= TTextFile::kInputCapacity);
  return std::string_view(reinterpret_cast<const char*>(file.buffer) + begin, end - begin);
}

// The index of the first byte at or after `from` (< count) that interrupts
// the text of a line: LF, CR or Ctrl-Z; `count` if none.
inline std::uint32_t NextStop(const TTextFile& file, std::uint32_t from) {
  EQTAIL_ASSERT(from < file.count);
  std::uint64_t bits = file.stops[from / 64] >> (from % 64);
  if (bits != 0) [[likely]] {
    return from + static_cast<std::uint32_t>(std::countr_zero(bits));
  }
  std::uint32_t word = from / 64;
  do {
    bits = file.stops[++word];
  } while (bits == 0);
  return word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
}
}  // namespace detail

// Reads the text of the current line: its bytes up to the line end, every
// CR dropped; the line end or a Ctrl-Z stays unread. Of a CR LF, both bytes
// stay unread, except on a gathered line (below) whose CR is a block's
// last byte: then the CR is consumed to look at the next block, and the LF
// alone stays. SkipLineEnd consumes what is left either way.
//
// Where the text lies: a line without a CR of its own is not copied while
// it fits in the channel's two-block buffer. The next block is brought in
// behind it as long as no more than a block of it has been read, so a line
// of up to two blocks less one byte (255 bytes, the CR of a CR LF line end
// counted) may run into the next block and still be returned in place: the
// text returned then points into the channel's buffer. It stays valid
// only until the channel reads its next block, which the SkipLineEnd that
// follows does only after a failed read, whose code the check after it
// raises: a caller may not keep it across another read. Any other line is
// gathered into `text`, the line string, and the text returned points into
// that. The common case takes one look at the block's marks.
inline std::string_view ReadLineText(TTextFile& file, ByteString& text) {
  // position < count only on an input channel with an unread byte: count
  // is 0 on any other channel, whose position means something else (the
  // bytes waiting, on output; text_channel.h).
  while (file.position < file.count) {
    const std::uint32_t start = file.position;
    const std::uint32_t stop = detail::NextStop(file, start);
    if (stop < file.count) {
      // The end is in sight: an LF, a Ctrl-Z, or a CR LF.
      if (file.buffer[stop] != kCR) {
        file.position = stop;
        return detail::View(file, start, stop);
      }
      if (stop + 1 < file.count) {
        if (file.buffer[stop + 1] != kLF) break;  // a CR within the text
        file.position = stop;
        return detail::View(file, start, stop);
      }
    }
    // The line runs on past the buffer's end (or a CR ends it, whose next
    // byte decides): the next block comes in behind it, while it is no
    // longer than a block.
    if (file.count - start > TTextFile::kBufferSize) break;
    if (!detail::ReadBlock(file)) return detail::LastLineText(file);
  }
  return detail::ReadLineText(file, text);
}

// True at the end of the input: at a Ctrl-Z, at the end of the data, or
// after a failed block read.
inline bool AtEnd(TTextFile& file) {
  // Inline only the answer of nearly every call, so that the caller's
  // branch on it goes away there; a Ctrl-Z is told out of line. On a
  // channel not open for input count is 0, so this goes out of line too,
  // which leaves 104.
  if (file.position < file.count && file.buffer[file.position] != kCtrlZ) return false;
  return detail::AtEnd(file);
}

// Consumes the line end that ReadLineText left unread (LF, or CR LF).
inline void SkipLineEnd(TTextFile& file) {
  // Bytes at `at` are looked at only below count, which is 0 off input.
  std::uint32_t at = file.position;
  if (at < file.count && file.buffer[at] == kLF) {
    file.position = at + 1;
    return;
  }
  if (at + 1 < file.count && file.buffer[at] == kCR && file.buffer[at + 1] == kLF) {
    file.position = at + 2;
    return;
  }
  detail::SkipLineEnd(file);
}

}  // namespace eqtail
