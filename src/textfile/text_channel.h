// SPDX-License-Identifier: MIT
// The text channel: its fields, opening and closing. Input (text_input.h)
// and output (text_output.h) are each in files of their own; text_file.h
// brings in all three.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "bytes/byte_string.h"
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
  platform::Handle handle = platform::kInvalidHandle;
  // Input: two blocks; output: the first block.
  unsigned char buffer[kInputCapacity] = {};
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

namespace detail {
// Hands the whole output buffer to the system. The buffer is empty
// afterwards, whether or not the write succeeded; false, with the code
// left, when it failed.
bool WriteBuffer(TTextFile& file);
}  // namespace detail

}  // namespace eqtail
