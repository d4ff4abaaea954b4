#include "platform/platform.h"

namespace eqtail::platform {
namespace {
Services* g_current = nullptr;
}  // namespace

Services& Current() {
  return g_current != nullptr ? *g_current : SystemServices();
}

Services* SetServices(Services* services) {
  Services* previous = g_current;
  g_current = services;
  return previous;
}

}  // namespace eqtail::platform
