// SPDX-License-Identifier: MIT
// Line-oriented text channels over 128-byte block transfers.
//
// A failed file step does not raise: it leaves its code in IOResultCode and
// returns, and the caller checks with CheckIO. The one failure an operation
// can raise is memory not to be had, when ReadLineText cannot grow the
// line's text: std::bad_alloc, or std::length_error for a length past what
// a string can hold. The outermost level reports both as EOutOfMemory.
//
// The operations a run makes for every line have their common case here,
// inline: a few loads, compares and stores on the channel's buffer, as
// stdio's getc and putc have. Everything else (an empty buffer, a full one,
// a channel in the wrong state) goes to the complete operation in
// namespace detail.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "bytes/byte_string.h"
#include "bytes/copy.h"
#include "bytes/scan.h"
#include "exceptions/assertion.h"
#include "platform/platform.h"

namespace eqtail {

enum class TextMode : std::uint8_t { kClosed, kInput, kOutput };

inline constexpr unsigned char kLF = 10;
inline constexpr unsigned char kCR = 13;
inline constexpr unsigned char kCtrlZ = 26;

struct TTextFile {
  // One transfer: a read asks for this many bytes, a write hands over
  // this many once the output buffer is full.
  static constexpr std::size_t kBufferSize = scan::kBlockSize;
  // The input buffer holds two blocks: each block is read into its second
  // half, and the unread bytes of the one before (a line that runs on into
  // the new block, up to a block's worth) move to end just before it, so
  // that the line lies in one piece and is read in place.
  static constexpr std::size_t kInputCapacity = 2 * kBufferSize;
  static constexpr std::size_t kMaxPath = 259;

  // NUL-terminated, as the system takes it.
  char path[kMaxPath + 1] = {};
  TextMode mode = TextMode::kClosed;
  // Set on the process's standard-output channel, which opens itself on its
  // first write and has no path.
  bool standard_output = false;
  // Output: every line end hands the buffer to the system (character devices).
  bool line_flush = false;
  // Output: how far the inline writes may fill the buffer. text_limit is
  // kBufferSize while the channel is open for output, line_end_limit only
  // while it is so without line flush; both are 0 otherwise, which sends
  // every write to the complete operation.
  std::uint32_t text_limit = 0;
  std::uint32_t line_end_limit = 0;
  // Input: the end of the data has been met; no read is asked again.
  bool end_of_data = false;
  // Input: the end of the valid bytes in the buffer. Nonzero only while the
  // channel is open for input, so that `position < count` alone tells that
  // an input channel has an unread byte.
  std::uint32_t count = 0;
  // One field, two meanings by mode, as in every channel of this kind:
  // input, the index of the next byte to hand out (up to count); output,
  // the number of bytes waiting in the buffer, which is also the index
  // where the next byte goes.
  std::uint32_t position = 0;
  // Input: the length of the line end that ReadLineText found at position,
  // 1 for LF and 2 for CR LF, so that SkipLineEnd consumes it without
  // looking again; 0 where it found none, and once anything else has moved
  // position (a block read moves the line end along with it).
  std::uint32_t line_end = 0;
  platform::Handle handle = platform::kInvalidHandle;
  // The kShortMove bytes past the capacity are slack, so that the text
  // input hands out is a SlackView of the buffer. Output fills at most a
  // block, so a short piece moved in at its end, with the bytes the move
  // takes past it, stays inside the buffer.
  unsigned char buffer[kInputCapacity + kShortMove] = {};
  // Input: the bytes of buffer[0, count) that interrupt a line's text (LF,
  // CR, Ctrl-Z), found once for each block when it is read: bit i of word
  // i / 64 stands for byte i. Bit count is set too, so that a search for
  // the next stop needs no bound: a stop found at count is none. No other
  // bit is set from count on.
  std::uint64_t stops[kInputCapacity / 64 + 1] = {};
};

// The process's standard-output channel, closed until its first write.
TTextFile& StandardOutputChannel();
// Puts the standard-output channel back in its start-of-process state.
void ResetStandardOutputChannel();

void OpenRead(TTextFile& file, std::string_view path);
void OpenWrite(TTextFile& file, std::string_view path);
void FlushText(TTextFile& file);
void CloseText(TTextFile& file);

// An output buffer holds at most a block; a short move at its end stays
// inside the array.
static_assert(TTextFile::kBufferSize + kShortMove <= sizeof(TTextFile::buffer));
// It also holds what fills a block and goes on by up to a block, moved in
// short pieces.
static_assert(2 * TTextFile::kBufferSize - 1 + kShortMove - 1 <= sizeof(TTextFile::buffer));

namespace detail {
SlackView ReadLineText(TTextFile& file, ByteString& text);
// Reads the next block into the buffer's second half, the unread bytes (at
// most a block's worth) just before it, so that a line that runs on into
// the block lies in one piece. False when no byte came: at the end of the
// data (which is then marked) or after a failed read (whose code is left,
// and which is tried again next time).
bool ReadBlock(TTextFile& file);
// The text of a line that the end of the data, or a failed read, ended: the
// unread bytes, a CR at their end dropped; all of them are consumed.
SlackView LastLineText(TTextFile& file);
bool AtEnd(TTextFile& file);
void SkipLineEnd(TTextFile& file);
void WriteText(TTextFile& file, std::string_view bytes);
void WriteText(TTextFile& file, SlackView bytes);
void WriteLineEnd(TTextFile& file);
// Hands the first block of an output buffer filled past it to the system
// and moves the rest down. After a failed write the rest is lost with the
// block, as it is when the bytes are appended a piece at a time.
void HandOverFullBlock(TTextFile& file);

// Buffer bytes [begin, end) as text (end <= kInputCapacity).
inline SlackView View(const TTextFile& file, std::uint32_t begin, std::uint32_t end) {
  EQTAIL_ASSERT(begin <= end && end <= TTextFile::kInputCapacity);
  return SlackView::Over(reinterpret_cast<const char*>(file.buffer) + begin, end - begin);
}

// The index of the first byte at or after `from` (< count) that interrupts
// the text of a line: LF, CR or Ctrl-Z; `count` if none.
inline std::uint32_t NextStop(const TTextFile& file, std::uint32_t from) {
  EQTAIL_ASSERT(from < file.count);
  std::uint64_t bits;
  if constexpr (std::endian::native == std::endian::little) {
    // The 57 to 64 marks from `from` on, in one load: on a little-endian
    // machine the marks lie in memory as one string of bits, byte i / 8
    // holding bit i % 8 for byte i. The last word's 8 bytes lie inside
    // the marks, since from / 8 < 32.
    std::memcpy(&bits, reinterpret_cast<const unsigned char*>(file.stops) + from / 8, sizeof bits);
    bits >>= from % 8;
  } else {
    bits = file.stops[from / 64] >> (from % 64);
  }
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
// stay unread, except where the CR is a block's last byte: then the CR is
// consumed to look at the next block, and the LF alone stays. SkipLineEnd
// consumes what is left either way.
//
// Where the text lies: a line no longer than a block (the CR of a CR LF
// line end counted), without a CR of its own, is not copied, also where it
// runs into the next block, which is then brought in behind it: the text
// returned points into the channel's buffer. It stays valid until the
// channel reads its next block, which the SkipLineEnd that follows does
// only after a failed read, whose code the check after it raises. Any
// other line is gathered into `text`, the line string, and the text
// returned points into that. The common case takes one look at the
// block's marks. Either way the text returned is a SlackView, whose short
// pieces WriteText moves in one piece.
inline SlackView ReadLineText(TTextFile& file, ByteString& text) {
  while (file.position < file.count) {
    const std::uint32_t start = file.position;
    const std::uint32_t stop = detail::NextStop(file, start);
    if (stop < file.count) {
      // The end is in sight: an LF, a Ctrl-Z, or a CR LF.
      const unsigned char end = file.buffer[stop];
      if (end == kLF) {
        file.position = stop;
        file.line_end = 1;
        return detail::View(file, start, stop);
      }
      if (end != kCR) {  // a Ctrl-Z
        file.position = stop;
        file.line_end = 0;
        return detail::View(file, start, stop);
      }
      if (stop + 1 < file.count) {
        if (file.buffer[stop + 1] != kLF) break;  // a CR within the text
        file.position = stop;
        file.line_end = 2;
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
  // branch on it goes away there; a Ctrl-Z is told out of line.
  if (file.position < file.count && file.buffer[file.position] != kCtrlZ) return false;
  return detail::AtEnd(file);
}

// Consumes the line end that ReadLineText left unread (LF, or CR LF).
inline void SkipLineEnd(TTextFile& file) {
  if (file.line_end != 0) {
    file.position += file.line_end;
    file.line_end = 0;
    return;
  }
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

// Appends the bytes; a buffer that becomes full goes to the system.
inline void WriteText(TTextFile& file, std::string_view bytes) {
  if (bytes.size() + file.position < file.text_limit) {
    CopyBytes(file.buffer + file.position, bytes.data(), bytes.size());
    file.position += static_cast<std::uint32_t>(bytes.size());
    return;
  }
  detail::WriteText(file, bytes);
}

// As above, with the bytes moved kShortMove at a time, which SlackView
// allows: its storage goes on for that many bytes after it. What a move
// writes past the bytes lies beyond the new position, which no write hands
// out (later bytes overwrite it), and inside the buffer, which output fills
// to at most a block.
//
// Where the bytes fill the block (no more than a block of them), they go in
// whole all the same, since the buffer has room for a second block: the
// full block is then handed to the system, and what lies past it moves
// down.
inline void WriteText(TTextFile& file, SlackView bytes) {
  const std::uint32_t position = file.position;
  if (bytes.size() + position < file.text_limit) {
    MoveInShortPieces(file.buffer + position, bytes);
    file.position = position + static_cast<std::uint32_t>(bytes.size());
    return;
  }
  if (file.text_limit != 0 && bytes.size() <= TTextFile::kBufferSize) {
    MoveInShortPieces(file.buffer + position, bytes);
    file.position = position + static_cast<std::uint32_t>(bytes.size());
    detail::HandOverFullBlock(file);
    return;
  }
  detail::WriteText(file, bytes);
}

// Appends CR LF; on a character device the buffer then goes to the system.
inline void WriteLineEnd(TTextFile& file) {
  // The position is taken once and CR LF stored in one move: after a store
  // of single bytes, which may alias any field, it would be loaded again.
  const std::uint32_t position = file.position;
  if (position + 2 < file.line_end_limit) {
    static constexpr unsigned char kLineEnd[2] = {kCR, kLF};
    std::memcpy(file.buffer + position, kLineEnd, 2);
    file.position = position + 2;
    return;
  }
  detail::WriteLineEnd(file);
}

}  // namespace eqtail
