// SPDX-License-Identifier: MIT
#include "textfile/text_file.h"

#include <cstring>

#include "textfile/io_result.h"

namespace eqtail {
namespace {

constexpr char kLineBreak[] = {'\r', '\n'};

void LeaveError() {
  IOResultCode = platform::Current().LastError();
}

// Sets the channel up afresh, closed until the system has answered.
void SetUpAfresh(TTextFile& file) {
  file.mode = TextMode::kClosed;
  file.line_flush = false;
  file.end_of_data = false;
  file.count = 0;
  file.position = 0;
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
}

// Refills the buffer with one block read. False when no byte came: at the
// end of the data (which is then marked) or after a failed read (whose code
// is left, and which is tried again next time).
bool ReadBlock(TTextFile& file) {
  file.count = 0;
  file.position = 0;
  if (file.end_of_data) return false;
  std::uint32_t got = 0;
  platform::Services& system = platform::Current();
  if (!system.Read(file.handle, file.buffer, TTextFile::kBufferSize, &got)) {
    std::int32_t code = system.LastError();
    if (code == platform::kErrorBrokenPipe) {
      file.end_of_data = true;
    } else {
      IOResultCode = code;
    }
    return false;
  }
  if (got == 0) {
    file.end_of_data = true;
    return false;
  }
  file.count = got;
  scan::MarkBlock(file.buffer, got, kLF, kCR, kCtrlZ, file.stops);
  return true;
}

// True when an unread byte is in the buffer, after reading a block if
// none was.
bool EnsureUnreadByte(TTextFile& file) {
  return file.position < file.count || ReadBlock(file);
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

std::string_view ReadLineText(TTextFile& file, ByteString& text) {
  text.Clear();
  if (!RequireInput(file)) return text;
  // The line is gathered a piece at a time, across blocks where it goes on.
  while (EnsureUnreadByte(file)) {
    std::uint32_t stop = NextStop(file, file.position);
    text.Append(file.buffer + file.position, stop - file.position);
    file.position = stop;
    if (stop == file.count) continue;
    // LF and Ctrl-Z end the text and stay unread. A CR is dropped: before
    // an LF it is part of the line end, anywhere else it is left out.
    if (file.buffer[stop] != kCR) return text;
    ++file.position;
  }
  return text;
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

void WriteText(TTextFile& file, std::string_view bytes) {
  if (!MakeReadyForOutput(file)) {
    IOResultCode = kFileNotOpenForOutput;
    return;
  }
  Append(file, bytes.data(), bytes.size());
}

void WriteLineEnd(TTextFile& file) {
  if (!MakeReadyForOutput(file)) {
    IOResultCode = file.standard_output ? kFileNotOpenForOutput : kFileNotOpen;
    return;
  }
  Append(file, kLineBreak, sizeof kLineBreak);
  if (file.line_flush && file.position > 0) WriteBuffer(file);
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
  file.mode = TextMode::kClosed;
  platform::Services& system = platform::Current();
  if (!system.Close(file.handle)) LeaveError();
  file.handle = platform::kInvalidHandle;
}

}  // namespace eqtail
