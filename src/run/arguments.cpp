// SPDX-License-Identifier: MIT
#include "run/arguments.h"

#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"

namespace eqtail {
namespace {

int g_argc = 0;
const char* const* g_argv = nullptr;

// The list split from the system's command-line string, where the system
// hands the program one (Windows): split once, at the first question of
// the run, inside the outermost level so that a failed allocation is
// reported like any other. Argument 0 is the program's own path.
bool g_split = false;
std::vector<std::string> g_split_arguments;

// Steps through the command line by the system's characters.
const char* NextCharacter(const char* character) {
  return platform::Current().NextCharacter(character);
}

const std::vector<std::string>* SplitArguments() {
  if (!g_split) {
    const char* command_line = platform::Current().CommandLine();
    if (command_line == nullptr) return nullptr;
    g_split_arguments = SplitCommandLine(command_line, &NextCharacter);
    g_split = true;
  }
  return &g_split_arguments;
}

}  // namespace

void SetArgumentList(int argc, const char* const* argv) {
  g_argc = argc;
  g_argv = argv;
  g_split = false;
  std::vector<std::string>().swap(g_split_arguments);
}

std::size_t ArgumentCount() {
  if (const std::vector<std::string>* split = SplitArguments()) {
    return split->empty() ? 0 : split->size() - 1;
  }
  std::size_t count = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0') ++count;
  }
  return count;
}

std::string ArgumentAt(std::size_t index) {
  if (const std::vector<std::string>* split = SplitArguments()) {
    return index < split->size() ? (*split)[index] : std::string();
  }
  std::size_t seen = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0' && ++seen == index) return g_argv[i];
  }
  return {};
}

}  // namespace eqtail
