// SPDX-License-Identifier: MIT
// Preconditions that a function's comment states, checked where NDEBUG is
// not defined (Debug builds, the sanitizer build); a Release build compiles
// them to nothing. A precondition that does not hold is a fault in the
// program: the check writes where it failed to standard error and aborts.
//
// EQTAIL_ASSUME states a fact the compiler cannot see for itself, so that
// it leaves out the code that only runs where it does not hold: checked as
// EQTAIL_ASSERT is, and in a Release build taken as given.
#pragma once

namespace eqtail::detail {

[[noreturn]] void PreconditionFailed(const char* condition, const char* file, int line);

}  // namespace eqtail::detail

#ifdef NDEBUG
#define EQTAIL_ASSERT(condition) static_cast<void>(0)
#define EQTAIL_ASSUME(condition) ((condition) ? static_cast<void>(0) : __builtin_unreachable())
#else
#define EQTAIL_ASSERT(condition)      \
  ((condition) ? static_cast<void>(0) \
               : ::eqtail::detail::PreconditionFailed(#condition, __FILE__, __LINE__))
#define EQTAIL_ASSUME(condition) EQTAIL_ASSERT(condition)
#endif
