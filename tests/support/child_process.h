// SPDX-License-Identifier: MIT
// Runs the program under test as a child process, with the launcher (for
// instance an emulator) that EQTAIL_LAUNCHER names in front of it.
#pragma once

#include <string>
#include <vector>

namespace eqtail::support {

// The child starts as a shell starts a command: every signal at its default
// disposition (SIGPIPE and SIGXFSZ included) and none blocked.
struct ChildOptions {
  std::string program;  // empty: ProgramPath()
  std::vector<std::string> args;
  std::string directory;                     // working directory; empty: the test's own
  std::vector<std::string> environment;      // extra NAME=value entries
  std::string standard_input = "/dev/null";  // empty: closed
  long standard_input_offset = 0;            // where its reads begin
  // Standard output: captured, closed, a pipe whose reader has gone,
  // appended to `standard_output_path` (as a shell's >> does), or a
  // connected socket whose other end is captured (as a supervisor gives a
  // service).
  enum class Output {
    kCaptured,
    kClosed,
    kBrokenPipe,
    kAppend,
    kSocket
  } standard_output = Output::kCaptured;
  std::string standard_output_path;
  bool standard_error_closed = false;
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes
  long address_space_limit = -1;  // RLIMIT_AS in bytes
  long stack_limit = -1;          // RLIMIT_STACK in bytes
  // Run as user and group nobody (65534) with no supplementary groups;
  // needs root. The program and its folder must be open to that user.
  bool as_nobody = false;
  // Kill the child when it has not ended after this many seconds (0: wait
  // for ever); its status is then 128 + SIGKILL.
  int timeout_seconds = 0;
};

struct ChildResult {
  int status = -1;              // exit status, or 128 + signal
  std::string standard_output;  // empty unless captured
  std::string standard_error;   // empty when closed
};

// The program under test: EQTAIL_PROGRAM from the environment, or the one built here.
std::string ProgramPath();
ChildResult RunChild(const ChildOptions& options);

}  // namespace eqtail::support
