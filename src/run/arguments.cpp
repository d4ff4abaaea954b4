#include "run/arguments.h"

#include <vector>

#include "platform/platform.h"
#include "run/command_line.h"

namespace eqtail {
namespace {

int g_argc = 0;
const char* const* g_argv = nullptr;

// Steps through the command line by the system's characters.
const char* NextCharacter(const char* character) {
  return platform::Current().NextCharacter(character);
}

// The list taken afresh from the system's command-line string, where it
// hands the program one; argument 0 is the program's own path.
bool FromCommandLine(std::vector<std::string>* arguments) {
  const char* command_line = platform::Current().CommandLine();
  if (command_line == nullptr) return false;
  *arguments = SplitCommandLine(command_line, &NextCharacter);
  return true;
}

}  // namespace

void SetArgumentList(int argc, const char* const* argv) {
  g_argc = argc;
  g_argv = argv;
}

std::size_t ArgumentCount() {
  std::vector<std::string> arguments;
  if (FromCommandLine(&arguments)) return arguments.empty() ? 0 : arguments.size() - 1;
  std::size_t count = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0') ++count;
  }
  return count;
}

std::string ArgumentAt(std::size_t index) {
  std::vector<std::string> arguments;
  if (FromCommandLine(&arguments)) {
    return index < arguments.size() ? std::move(arguments[index]) : std::string();
  }
  std::size_t seen = 0;
  for (int i = 1; i < g_argc; ++i) {
    if (g_argv[i][0] != '\0' && ++seen == index) return g_argv[i];
  }
  return {};
}

}  // namespace eqtail
