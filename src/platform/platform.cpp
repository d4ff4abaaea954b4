// SPDX-License-Identifier: MIT
#include "platform/platform.h"

namespace eqtail::platform {
namespace {
// The services in use; nullptr until the first question, which installs
// the system's own.
Services* g_current = nullptr;
}  // namespace

Services& Current() {
  if (g_current == nullptr) g_current = &SystemServices();
  return *g_current;
}

Services* SetServices(Services* services) {
  Services* previous = g_current;
  g_current = services;
  return previous;
}

}  // namespace eqtail::platform
