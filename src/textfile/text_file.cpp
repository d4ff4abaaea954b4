// SPDX-License-Identifier: MIT
#include "textfile/text_file.h"

#include <cstring>

#include "textfile/io_result.h"

namespace eqtail {
namespace {

constexpr char kLineBreak[] = {'\r', '\n'};
constexpr std::uint32_t kBlock = TTextFile::kBufferSize;
constexpr std::uint32_t kMarkWords = TTextFile::kInputCapacity / 64 + 1;

void LeaveError() {
  IOResultCode = platform::Current().LastError();
}

// Resets every field of the channel. It stays closed until the system has
// opened the file.
void SetUpAfresh(TTextFile& file) {
  file.mode = TextMode::kClosed;
  file.line_flush = false;
  file.text_limit = 0;
  file.line_end_limit = 0;
  file.end_of_data = false;
  file.count = 0;
  file.position = 0;
  file.line_end = 0;
  file.handle = platform::kInvalidHandle;
}

// Copies `path` into the path field; false, with the code left, when it
// does not fit, and the system is then not asked.
bool TakePath(TTextFile& file, std::string_view path) {
  if (path.size() > TTextFile::kMaxPath) {
    file.path[0] = '\0';
    IOResultCode = platform::kErrorPathNotFound;
    return false;
  }
  if (!path.empty()) std::memcpy(file.path, path.data(), path.size());
  file.path[path.size()] = '\0';
  return true;
}

// The system's handle for the channel: the process's standard output, or
// the file at the channel's path opened for `mode`.
platform::Handle AskForHandle(const TTextFile& file, TextMode mode) {
  platform::Services& system = platform::Current();
  if (file.standard_output) return system.StandardOutput();
  return mode == TextMode::kInput ? system.OpenRead(file.path) : system.OpenWrite(file.path);
}

// Sets line flush from the kind of an output handle; false, with the
// handle closed and 105 left, when the kind cannot be told.
bool TakeOutputKind(TTextFile& file, platform::Handle handle) {
  platform::Services& system = platform::Current();
  platform::FileKind kind = system.KindOf(handle);
  if (kind == platform::FileKind::kUnknown) {
    // The process's own standard handle is not ours to close.
    if (!file.standard_output) system.Close(handle);
    IOResultCode = kFileNotOpenForOutput;
    return false;
  }
  file.line_flush = kind == platform::FileKind::kCharacter;
  return true;
}

void Open(TTextFile& file, std::string_view path, TextMode mode) {
  SetUpAfresh(file);
  if (!TakePath(file, path)) return;
  platform::Handle handle = AskForHandle(file, mode);
  if (handle == platform::kInvalidHandle) {
    LeaveError();
    return;
  }
  if (mode == TextMode::kOutput && !TakeOutputKind(file, handle)) return;
  file.handle = handle;
  file.mode = mode;
  if (mode == TextMode::kOutput) {
    file.text_limit = kBlock;
    file.line_end_limit = file.line_flush ? 0 : kBlock;
  }
}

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
    // looked at, so the copy is of fixed size: the block's last quarter or
    // second half where that holds the unread bytes (the common cases), else
    // all of it.
    constexpr std::uint32_t kQuarter = kBlock / 4, kHalf = kBlock / 2;
    if (unread <= kQuarter) {
      std::memcpy(file.buffer + kBlock - kQuarter,
                  file.buffer + TTextFile::kInputCapacity - kQuarter, kQuarter);
    } else if (unread <= kHalf) {
      std::memcpy(file.buffer + kHalf, file.buffer + kBlock + kHalf, kHalf);
    } else {
      std::memcpy(file.buffer, file.buffer + kBlock, kBlock);
    }
    file.stops[0] = file.stops[2];
    file.stops[1] = file.stops[3];
  } else {
    // After a short read: only the unread bytes, wherever they end.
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

}  // namespace

bool detail::ReadBlock(TTextFile& file) {
  KeepUnreadBeforeSecondHalf(file);
  if (!file.end_of_data) [[likely]] {
    std::uint32_t got;  // set by a read that succeeds
    if (platform::Current().Read(file.handle, file.buffer + kBlock, kBlock, &got)) [[likely]] {
      if (got != 0) [[likely]] {
        scan::BlockMarks marks;
        if (got == kBlock) [[likely]] {
          scan::MarkBlock(file.buffer + kBlock, kBlock, kLF, kCR, kCtrlZ, marks);
        } else {
          scan::MarkBlock(file.buffer + kBlock, got, kLF, kCR, kCtrlZ, marks);
        }
        TakeMarks(file, marks, got);
        file.count = kBlock + got;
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

namespace {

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

// Hands the whole buffer to the system. The buffer is empty afterwards,
// whether or not the write succeeded.
bool WriteBuffer(TTextFile& file) {
  std::uint32_t waiting = file.position;
  file.position = 0;
  if (platform::Current().Write(file.handle, file.buffer, waiting)) return true;
  LeaveError();
  return false;
}

// Appends bytes, handing each full buffer to the system. A failed write
// ends the call: its block and the bytes not yet appended are lost.
void Append(TTextFile& file, const char* bytes, std::size_t length) {
  while (length > 0) {
    std::size_t room = TTextFile::kBufferSize - file.position;
    std::size_t piece = length < room ? length : room;
    std::memcpy(file.buffer + file.position, bytes, piece);
    file.position += static_cast<std::uint32_t>(piece);
    bytes += piece;
    length -= piece;
    if (file.position == TTextFile::kBufferSize && !WriteBuffer(file)) return;
  }
}

// True for a channel open for output; the standard-output channel opens
// itself here on its first write.
bool MakeReadyForOutput(TTextFile& file) {
  if (file.mode == TextMode::kOutput) return true;
  if (file.standard_output) Open(file, {}, TextMode::kOutput);
  return file.mode == TextMode::kOutput;
}

TTextFile MakeStandardOutputChannel() {
  TTextFile file;
  file.standard_output = true;
  return file;
}

TTextFile g_standard_output = MakeStandardOutputChannel();

}  // namespace

TTextFile& StandardOutputChannel() {
  return g_standard_output;
}

void ResetStandardOutputChannel() {
  g_standard_output = MakeStandardOutputChannel();
}

void OpenRead(TTextFile& file, std::string_view path) {
  Open(file, path, TextMode::kInput);
}

void OpenWrite(TTextFile& file, std::string_view path) {
  Open(file, path, TextMode::kOutput);
}

namespace detail {

SlackView ReadLineText(TTextFile& file, ByteString& text) {
  file.line_end = 0;
  if (!RequireInput(file)) {
    text.Clear();
    return text.slack_view();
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
    if (file.buffer[stop] != kCR) return text.slack_view();
    ++file.position;
  }
  return text.slack_view();
}

SlackView LastLineText(TTextFile& file) {
  file.line_end = 0;
  const std::uint32_t begin = file.position;
  std::uint32_t end = file.count;
  if (end > begin && file.buffer[end - 1] == kCR) --end;
  file.position = file.count;
  return View(file, begin, end);
}

bool AtEnd(TTextFile& file) {
  if (!RequireInput(file)) return true;
  if (!EnsureUnreadByte(file)) return true;
  return file.buffer[file.position] == kCtrlZ;
}

void SkipLineEnd(TTextFile& file) {
  file.line_end = 0;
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

void WriteText(TTextFile& file, std::string_view bytes) {
  if (!MakeReadyForOutput(file)) {
    IOResultCode = kFileNotOpenForOutput;
    return;
  }
  Append(file, bytes.data(), bytes.size());
}

void WriteText(TTextFile& file, SlackView bytes) {
  if (!MakeReadyForOutput(file)) {
    IOResultCode = kFileNotOpenForOutput;
    return;
  }
  // As Append: the buffer is filled and handed over, as often as the bytes
  // fill it, and what is left is moved in. A failed write ends the call.
  std::uint32_t position = file.position;
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left >= TTextFile::kBufferSize - position) {
    const std::size_t room = TTextFile::kBufferSize - position;
    MoveInShortPieces(file.buffer + position, SlackView::Over(next, room));
    file.position = TTextFile::kBufferSize;
    if (!WriteBuffer(file)) return;
    next += room;
    left -= room;
    position = 0;
  }
  MoveInShortPieces(file.buffer + position, SlackView::Over(next, left));
  file.position = position + static_cast<std::uint32_t>(left);
}

void HandOverFullBlock(TTextFile& file) {
  const std::uint32_t past = file.position - kBlock;
  file.position = kBlock;
  if (!WriteBuffer(file)) return;
  MoveInShortPieces(file.buffer,
                    SlackView::Over(reinterpret_cast<const char*>(file.buffer) + kBlock, past));
  file.position = past;
}

void WriteLineEnd(TTextFile& file) {
  if (!MakeReadyForOutput(file)) {
    IOResultCode = file.standard_output ? kFileNotOpenForOutput : kFileNotOpen;
    return;
  }
  if (file.line_flush) {
    Append(file, kLineBreak, sizeof kLineBreak);
    if (file.position > 0) WriteBuffer(file);
    return;
  }
  // In whole, as a value that fills the block goes in.
  std::memcpy(file.buffer + file.position, kLineBreak, sizeof kLineBreak);
  file.position += sizeof kLineBreak;
  if (file.position >= kBlock) HandOverFullBlock(file);
}

}  // namespace detail

void FlushText(TTextFile& file) {
  switch (file.mode) {
    case TextMode::kOutput:
      if (file.position > 0) WriteBuffer(file);
      return;
    case TextMode::kInput:
      return;
    case TextMode::kClosed:
      if (!file.standard_output) IOResultCode = kFileNotOpen;
      return;
  }
}

void CloseText(TTextFile& file) {
  if (file.mode == TextMode::kClosed) {
    IOResultCode = kFileNotOpen;
    return;
  }
  if (file.mode == TextMode::kOutput && file.position > 0 && !WriteBuffer(file)) {
    return;  // the handle stays open and so does the channel
  }
  if (file.standard_output) return;
  const platform::Handle handle = file.handle;
  SetUpAfresh(file);
  platform::Services& system = platform::Current();
  if (!system.Close(handle)) LeaveError();
}

}  // namespace eqtail
