// SPDX-License-Identifier: MIT
#include "textfile/io_result.h"

#include <charconv>
#include <cstring>

namespace eqtail {

constinit thread_local std::int32_t IOResultCode = 0;

// No NUL is written, so the caller needs the length: code 2 gives 14 bytes, and code 7, not in the
// table, gives "I/O error 7", 11 bytes.
std::size_t IOMessage(std::int32_t code, char* text) {
  for (const TErrorRec& row : IOMessageTable) {
    if (row.code == code) {
      std::memcpy(text, row.message.data(), row.message.size());
      return row.message.size();
    }
  }
  constexpr std::string_view kPrefix = "I/O error ";
  std::memcpy(text, kPrefix.data(), kPrefix.size());
  // "-2147483648" is the longest a code can be.
  char* end = std::to_chars(text + kPrefix.size(), text + kIOMessageSize, code).ptr;
  return static_cast<std::size_t>(end - text);
}

namespace detail {

__attribute__((noinline, cold)) void RaisePendingIOError() {
  std::int32_t code = IOResultCode;
  // Cleared before the throw, so that whoever catches the error starts with no code pending.
  IOResultCode = 0;
  char message[kIOMessageSize];
  std::size_t length = IOMessage(code, message);
  // Being noinline gives this function a return address of its own, which lies in the caller that
  // made the check.
  throw EInOutError(std::string_view(message, length), code, __builtin_return_address(0));
}

}  // namespace detail

}  // namespace eqtail
