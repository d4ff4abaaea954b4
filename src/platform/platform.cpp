// SPDX-License-Identifier: MIT
#include "platform/platform.h"

namespace eqtail::platform {

Services* detail::g_current = nullptr;

Services& detail::InstallSystemServices() {
  g_current = &SystemServices();
  return *g_current;
}

Services* SetServices(Services* services) {
  Services* previous = detail::g_current;
  detail::g_current = services;
  return previous;
}

}  // namespace eqtail::platform
