#include "textfile/io_result.h"

#include <cstring>

namespace eqtail {

constinit thread_local std::int32_t IOResultCode = 0;

std::size_t IOMessage(std::int32_t code, char* text) {
  for (const TErrorRec& row : IOMessageTable) {
    if (row.code == code) {
      std::memcpy(text, row.message.data(), row.message.size());
      return row.message.size();
    }
  }
  constexpr std::string_view kPrefix = "I/O error ";
  std::memcpy(text, kPrefix.data(), kPrefix.size());
  std::size_t length = kPrefix.size();
  // Digits of the magnitude, computed in 64 bits so that INT32_MIN works.
  std::int64_t magnitude = code;
  if (magnitude < 0) {
    text[length++] = '-';
    magnitude = -magnitude;
  }
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text[length++] = digits[--count];
  return length;
}

__attribute__((noinline)) void CheckIO() {
  if (IOResultCode == 0) return;
  std::int32_t code = IOResultCode;
  IOResultCode = 0;
  char message[32];
  std::size_t length = IOMessage(code, message);
  throw EInOutError(std::string_view(message, length), code, __builtin_return_address(0));
}

}  // namespace eqtail
