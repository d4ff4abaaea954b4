// SPDX-License-Identifier: MIT
#include <cstring>

#include "textfile/io_result.h"
#include "textfile/text_input.h"

namespace eqtail {
namespace {

constexpr std::uint32_t kBlock = TTextFile::kBufferSize;
// A block's marks are two 64-bit words: TakeMarks sets stops[2] and
// stops[3] for the buffer's second half, and KeepUnreadBeforeSecondHalf
// moves them to stops[0] and stops[1]. Another block size needs both
// changed.
static_assert(kBlock == 2 * 64 && sizeof(scan::BlockMarks) == 2 * sizeof(std::uint64_t),
              "a block's marks are two 64-bit words");
constexpr std::uint32_t kMarkWords = TTextFile::kInputCapacity / 64 + 1;

// The marks of buffer bytes [bits, ...) moved down to [0, ...).
void ShiftMarksDown(std::uint64_t (&marks)[kMarkWords], std::uint32_t bits) {
  const std::uint32_t words = bits / 64, shift = bits % 64;
  for (std::uint32_t i = 0; i < kMarkWords; ++i) {
    std::uint64_t low = i + words < kMarkWords ? marks[i + words] : 0;
    std::uint64_t high = i + words + 1 < kMarkWords ? marks[i + words + 1] : 0;
    marks[i] = shift == 0 ? low : (low >> shift) | (high << (64 - shift));
  }
}

// Makes room for a block at the buffer's second half: the unread bytes (at
// most a block's worth) move down to end just before it, and with them their
// marks. The marks from the second half on are left to the caller, which
// sets them for the block it reads, or for none.
inline void KeepUnreadBeforeSecondHalf(TTextFile& file) {
  const std::uint32_t unread = file.count - file.position;
  if (unread == 0) {
    // No mark below count is looked at.
  } else if (file.count == 2 * kBlock) {
    // After a whole block: its unread end moves by exactly a block, and so
    // do its marks, word by word. Bytes and marks below the position are not
    // looked at, so the whole block moves, a copy of fixed size.
    EQTAIL_ASSERT(unread <= kBlock);
    std::memcpy(file.buffer, file.buffer + kBlock, kBlock);
    file.stops[0] = file.stops[2];
    file.stops[1] = file.stops[3];
  } else {
    // After a short read: only the unread bytes, wherever they end. Bytes
    // are read only into the second half, so with a byte unread the count
    // is past the first half.
    EQTAIL_ASSERT(file.count >= kBlock && unread <= kBlock);
    const std::uint32_t down = file.count - kBlock;
    std::memmove(file.buffer + file.position - down, file.buffer + file.position, unread);
    ShiftMarksDown(file.stops, down);
  }
  file.position = kBlock - unread;
  file.count = kBlock;
}

// Sets the marks of a block of `got` bytes just read into the buffer's
// second half, and the mark at the new count.
void TakeMarks(TTextFile& file, const scan::BlockMarks& marks, std::uint32_t got) {
  file.stops[2] = marks[0];
  file.stops[3] = marks[1];
  if (got == kBlock) [[likely]] {
    file.stops[4] = 1;
    return;
  }
  file.stops[4] = 0;
  const std::uint32_t count = kBlock + got;
  file.stops[count / 64] |= std::uint64_t{1} << (count % 64);
}

// A read that failed: a broken pipe is the end of the data, any other
// failure leaves its code.
[[gnu::noinline, gnu::cold]] void TakeReadFailure(TTextFile& file) {
  std::int32_t code = platform::Current().LastError();
  if (code == platform::kErrorBrokenPipe) {
    file.end_of_data = true;
  } else {
    IOResultCode = code;
  }
}

// True when an unread byte is in the buffer, after reading a block if
// none was.
bool EnsureUnreadByte(TTextFile& file) {
  return file.position < file.count || detail::ReadBlock(file);
}

// True for a channel open for input; otherwise leaves 104.
bool RequireInput(const TTextFile& file) {
  if (file.mode == TextMode::kInput) return true;
  IOResultCode = kFileNotOpenForInput;
  return false;
}

}  // namespace

bool detail::ReadBlock(TTextFile& file) {
  EQTAIL_ASSERT(file.position <= file.count);
  KeepUnreadBeforeSecondHalf(file);
  if (!file.end_of_data) [[likely]] {
    std::uint32_t got;  // set by a read that succeeds
    if (platform::Current().Read(file.handle, file.buffer + kBlock, kBlock, &got)) [[likely]] {
      if (got != 0) [[likely]] {
        scan::BlockMarks marks;
        // MarkBlock loads all 128 bytes at its start, also past `got`: the
        // buffer's second half is a whole block.
        scan::MarkBlock(file.buffer + kBlock, got, kLF, kCR, kCtrlZ, marks);
        TakeMarks(file, marks, got);
        file.count = kBlock + got;
        EQTAIL_ASSERT(((file.stops[file.count / 64] >> (file.count % 64)) & 1) != 0);
        return true;
      }
      file.end_of_data = true;
    } else {
      TakeReadFailure(file);
    }
  }
  // No block came: the mark at count (a block), and none after it.
  file.stops[kBlock / 64] = 1;
  file.stops[kBlock / 64 + 1] = 0;
  file.stops[kBlock / 64 + 2] = 0;
  return false;
}

namespace detail {

std::string_view ReadLineText(TTextFile& file, ByteString& text) {
  if (!RequireInput(file)) {
    text.Clear();
    return text.view();
  }
  // With no unread byte, the next block comes first, and the line is read
  // as any other (that comes back here only with unread bytes).
  if (file.position == file.count) {
    if (!ReadBlock(file)) return LastLineText(file);
    return eqtail::ReadLineText(file, text);
  }
  // A line longer than a block, or with a CR of its own: gathered a piece
  // at a time into the line string, across blocks where it goes on.
  text.Clear();
  while (EnsureUnreadByte(file)) {
    std::uint32_t stop = NextStop(file, file.position);
    text.Append(file.buffer + file.position, stop - file.position);
    file.position = stop;
    if (stop == file.count) continue;
    // LF and Ctrl-Z end the text and stay unread. A CR is dropped: before
    // an LF it is part of the line end, anywhere else it is left out.
    if (file.buffer[stop] != kCR) return text.view();
    ++file.position;
  }
  return text.view();
}

std::string_view LastLineText(TTextFile& file) {
  const std::uint32_t begin = file.position;
  std::uint32_t end = file.count;
  if (end > begin && file.buffer[end - 1] == kCR) --end;
  // Only a trailing CR is dropped: the caller found no other stop (LF,
  // Ctrl-Z, CR) in the unread bytes. At the end of the input there are
  // none, and the text is empty.
  EQTAIL_ASSERT(begin == end || NextStop(file, begin) >= end);
  file.position = file.count;
  return View(file, begin, end);
}

bool AtEnd(TTextFile& file) {
  if (!RequireInput(file)) return true;
  if (!EnsureUnreadByte(file)) return true;
  return file.buffer[file.position] == kCtrlZ;
}

void SkipLineEnd(TTextFile& file) {
  if (!RequireInput(file)) return;
  // Consumes up to and including the next LF; a Ctrl-Z stops the skip
  // without being consumed, and so do the end of the data and a failed read.
  while (EnsureUnreadByte(file)) {
    std::uint32_t stop = NextStop(file, file.position);
    file.position = stop;
    if (stop == file.count) continue;
    if (file.buffer[stop] == kCtrlZ) return;
    ++file.position;
    if (file.buffer[stop] == kLF) return;
  }
}

}  // namespace detail
}  // namespace eqtail
