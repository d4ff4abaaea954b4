// Runs the program under test as a child process, with the launcher (for
// instance an emulator) that EQTAIL_LAUNCHER names in front of it.
#pragma once

#include <string>
#include <vector>

namespace eqtail::testing {

struct ChildOptions {
  std::vector<std::string> args;
  std::string directory;                 // working directory; empty: the test's own
  std::vector<std::string> environment;  // extra NAME=value entries
  std::string standard_input = "/dev/null";
  // Standard output: captured, or closed, or a pipe whose reader has gone.
  enum class Output { kCaptured, kClosed, kBrokenPipe } standard_output = Output::kCaptured;
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  long address_space_limit = -1;  // RLIMIT_AS in bytes
};

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal
  std::string standard_output;
  std::string standard_error;
};

// The program under test: EQTAIL_PROGRAM from the environment, or the one built here.
std::string ProgramPath();
ChildResult RunChild(const ChildOptions& options);

}  // namespace eqtail::testing
