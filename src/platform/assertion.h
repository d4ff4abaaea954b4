// SPDX-License-Identifier: MIT
// Preconditions of the platform layer, which sits below exceptions/ and so
// cannot use its EQTAIL_ASSERT: checked where NDEBUG is not defined (Debug
// builds, the sanitizer build), nothing in a Release build. A precondition
// that does not hold is a fault in the program: the check writes where it
// failed to standard error and aborts, as EQTAIL_ASSERT does.
#pragma once

namespace eqtail::platform::detail {

[[noreturn]] void PreconditionFailed(const char* condition, const char* file, int line);

}  // namespace eqtail::platform::detail

#ifdef NDEBUG
#define EQTAIL_PLATFORM_ASSERT(condition) static_cast<void>(0)
#else
#define EQTAIL_PLATFORM_ASSERT(condition) \
  ((condition) ? static_cast<void>(0)     \
               : ::eqtail::platform::detail::PreconditionFailed(#condition, __FILE__, __LINE__))
#endif
