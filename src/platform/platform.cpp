// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#include "platform/assertion.h"

namespace eqtail::platform {

// Keeps the one pointer Current() reads; while it is null, the next Current() call installs the
// system's own services.
void detail::PreconditionFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "eqtail: %s:%d: precondition failed: %s\n", file, line, condition);
  std::abort();
}

Services* detail::g_current = nullptr;

Services& detail::InstallSystemServices() {
  g_current = &SystemServices();
  return *g_current;
}

// The result may be null if nothing was installed yet; passing it back restores that state.
Services* SetServices(Services* services) {
  Services* previous = detail::g_current;
  detail::g_current = services;
  return previous;
}

}  // namespace eqtail::platform
