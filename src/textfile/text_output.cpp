// SPDX-License-Identifier: MIT
#include <cstring>

#include "textfile/io_result.h"
#include "textfile/text_output.h"

namespace eqtail {
namespace {

constexpr char kLineBreak[] = {'\r', '\n'};
constexpr std::uint32_t kBlock = TTextFile::kBufferSize;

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
    if (file.position == TTextFile::kBufferSize && !detail::WriteBuffer(file)) return;
  }
}

// True for a channel open for output; the standard-output channel opens
// itself here on its first write.
bool MakeReadyForOutput(TTextFile& file) {
  if (file.mode == TextMode::kOutput) return true;
  if (file.standard_output) OpenWrite(file, {});
  return file.mode == TextMode::kOutput;
}

}  // namespace

namespace detail {

bool WriteBuffer(TTextFile& file) {
  // A block at most: the system is handed no more than a block at a time.
  EQTAIL_ASSERT(file.position <= kBlock);
  std::uint32_t waiting = file.position;
  file.position = 0;
  if (platform::Current().Write(file.handle, file.buffer, waiting)) return true;
  IOResultCode = platform::Current().LastError();
  return false;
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
      if (file.position > 0) detail::WriteBuffer(file);
      return;
    case TextMode::kInput:
      return;
    case TextMode::kClosed:
      if (!file.standard_output) IOResultCode = kFileNotOpen;
      return;
  }
}

}  // namespace eqtail
