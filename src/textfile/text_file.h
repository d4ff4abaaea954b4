// Line-oriented text channels over 128-byte block transfers.
//
// A failed file step does not raise: it leaves its code in IOResultCode and
// returns, and the caller checks with CheckIO. The one exception an
// operation can raise is a failed memory request (std::bad_alloc), when
// ReadLineText cannot grow the line's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace eqtail {

enum class TextMode : std::uint8_t { kClosed, kInput, kOutput };

struct TTextFile {
  static constexpr std::size_t kBufferSize = 128;
  static constexpr std::size_t kMaxPath = 259;

  // NUL-terminated, as the system takes it.
  char path[kMaxPath + 1] = {};
  TextMode mode = TextMode::kClosed;
  // Set on the process's standard-output channel, which opens itself on its
  // first write and has no path.
  bool standard_output = false;
  // Output: every line end hands the buffer to the system (character devices).
  bool line_flush = false;
  // Input: the end of the data has been met; no read is asked again.
  bool end_of_data = false;
  // Input: number of valid bytes in the buffer.
  std::uint32_t count = 0;
  // Input: index of the next byte to hand out. Output: bytes waiting.
  std::uint32_t position = 0;
  platform::Handle handle = platform::kInvalidHandle;
  unsigned char buffer[kBufferSize] = {};
};

// The process's standard-output channel, closed until its first write.
TTextFile& StandardOutputChannel();
// Puts the standard-output channel back in its start-of-process state.
void ResetStandardOutputChannel();

void OpenRead(TTextFile& file, std::string_view path);
void OpenWrite(TTextFile& file, std::string_view path);
bool AtEnd(TTextFile& file);
void ReadLineText(TTextFile& file, std::string& text);
void SkipLineEnd(TTextFile& file);
void WriteText(TTextFile& file, std::string_view bytes);
void WriteLineEnd(TTextFile& file);
void FlushText(TTextFile& file);
void CloseText(TTextFile& file);

}  // namespace eqtail
