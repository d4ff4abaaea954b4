// SPDX-License-Identifier: MIT
#include "exceptions/assertion.h"

#include <cstdio>
#include <cstdlib>

namespace eqtail::detail {

// Ends a failed EQTAIL_ASSERT: standard error gets the place and condition text, and abort keeps
// the noreturn promise.
void PreconditionFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "eqtail: %s:%d: precondition failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace eqtail::detail
