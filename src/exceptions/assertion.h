// SPDX-License-Identifier: MIT
// Preconditions that a function's comment states, checked where NDEBUG is
// not defined (Debug builds, the sanitizer build); a Release build compiles
// them to nothing. A precondition that does not hold is a fault in the
// program: the check writes where it failed to standard error and aborts.

#pragma once

namespace eqtail::detail {

[[noreturn]] void PreconditionFailed(const char* condition, const char* file, int line);

}  // namespace eqtail::detail

#ifdef NDEBUG
#define EQTAIL_ASSERT(condition) static_cast<void>(0)
#else
#define EQTAIL_ASSERT(condition)      \
  ((condition) ? static_cast<void>(0) \
               : ::eqtail::detail::PreconditionFailed(#condition, __FILE__, __LINE__))
#endif
