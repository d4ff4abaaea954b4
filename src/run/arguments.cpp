#include "run/arguments.h"

namespace eqtail {
namespace {
int g_argc = 0;
const char* const* g_argv = nullptr;
}  // namespace

void SetArgumentList(int argc, const char* const* argv) {
  g_argc = argc;
  g_argv = argv;
}

std::size_t ArgumentCount() {
  std::size_t count = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0') ++count;
  }
  return count;
}

std::string ArgumentAt(std::size_t index) {
  std::size_t seen = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0' && ++seen == index) return g_argv[i];
  }
  return {};
}

}  // namespace eqtail
