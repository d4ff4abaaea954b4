// SPDX-License-Identifier: MIT
// The pending result code of the file steps, and the check that turns it
// into an EInOutError.
#pragma once

#include <cstdint>
#include <string_view>

#include "exceptions/exceptions.h"

namespace eqtail {

// The code left by the last failed file step of this thread; 0 for none.
// Channel operations only set it, and CheckIO takes and clears it. Besides,
// the start of a run resets it, and the end of the process clears what the
// unchecked close of standard output left (a failure there is not reported).
extern constinit thread_local std::int32_t IOResultCode;

// Run-time codes the channel operations leave.
inline constexpr std::int32_t kFileNotOpen = 103;
inline constexpr std::int32_t kFileNotOpenForInput = 104;
inline constexpr std::int32_t kFileNotOpenForOutput = 105;

class EInOutError final : public Exception {
 public:
  EInOutError(std::string_view message, std::int32_t code, const void* failure_address)
      : Exception(message, failure_address), ErrorCode(code) {}
  const char* ClassName() const override { return "EInOutError"; }

  std::int32_t ErrorCode;
};

struct TErrorRec {
  std::int32_t code;
  std::string_view message;
};

inline constexpr TErrorRec IOMessageTable[] = {
    {2, "File not found"},          {3, "Invalid filename"},          {4, "Too many open files"},
    {5, "File access denied"},      {100, "Read beyond end of file"}, {101, "Disk full"},
    {106, "Invalid numeric input"},
};

// Room for the longest message: "I/O error -2147483648".
inline constexpr std::size_t kIOMessageSize = 24;

// Writes the message for `code` into `text` (kIOMessageSize bytes) and
// returns its length: the table's text, or "I/O error <code>".
std::size_t IOMessage(std::int32_t code, char* text);

namespace detail {
// Takes the pending code, clears it and raises EInOutError whose failure
// address is the return address of this call: the place just after it in
// the check site that called it.
void RaisePendingIOError();
}  // namespace detail

// Returns at once when no code is pending: a load and a branch. Otherwise
// raises EInOutError; its failure address lies just after this check in the
// caller, so every check site is told apart in the report. That holds in
// every build type, optimized or not, because
// - CheckIO is always inlined, so the raising call stands in the caller's
//   code at each site, also at -O0;
// - RaisePendingIOError is not declared noreturn and an empty volatile asm
//   follows its call, so the call is never in tail position (never a jump)
//   and its return address lies in the site;
// - the asm names the site's own source line, so that no two sites' calls
//   are alike, and the compiler cannot merge them into one.
[[gnu::always_inline]] inline void CheckIO(unsigned site = __builtin_LINE()) {
  if (IOResultCode != 0) [[unlikely]] {
    detail::RaisePendingIOError();
    asm volatile("" : : "r"(site) : "memory");
  }
}

}  // namespace eqtail
