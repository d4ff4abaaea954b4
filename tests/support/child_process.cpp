// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include "support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace eqtail::support {
namespace {

// Runs a command in a forked child under chosen conditions and reports its status and output.
// RunChild builds the argument vector and opens the temporary files, and where asked a pipe or
// socket pair, before the fork. The child then rearranges its descriptors, signals, environment,
// limits and user and executes the command, while the parent waits, reads back what was written
// and deletes the files. Words splits the launcher's text at white space, so quotes have no
// effect, and null gives no words.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text != nullptr ? text : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

}  // namespace

// The variable is read at each call, and an empty value counts as unset, so the compiled-in path
// is used then too.
std::string ProgramPath() {
  const char* program = std::getenv("EQTAIL_PROGRAM");
  return program != nullptr && program[0] != '\0' ? program : EQTAIL_PROGRAM;
}

ChildResult RunChild(const ChildOptions& options) {
  char out_path[] = "/tmp/eqtail-out-XXXXXX";
  char err_path[] = "/tmp/eqtail-err-XXXXXX";
  int out_fd = mkstemp(out_path);
  int err_fd = mkstemp(err_path);
  int broken[2] = {-1, -1};
  if (options.standard_output == ChildOptions::Output::kBrokenPipe) {
    if (pipe(broken) != 0) std::abort();
    // With the read end closed before the fork, no process holds a reader, so the child's first
    // write raises SIGPIPE or fails with EPIPE.
    close(broken[0]);
  }
  int sockets[2] = {-1, -1};
  if (options.standard_output == ChildOptions::Output::kSocket &&
      socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) {
    std::abort();
  }

  // A launcher of "emu -v" gives emu, -v, program, args; without one the program itself is
  // argv[0].
  std::vector<std::string> command = Words(std::getenv("EQTAIL_LAUNCHER"));
  command.push_back(options.program.empty() ? ProgramPath() : options.program);
  command.insert(command.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `command`, which must not change from here on.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    // Comes first, so a relative input or output path, or a relative program path with a slash, is
    // taken from the new directory.
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    if (options.standard_input.empty()) {
      close(0);
    } else {
      dup2(open(options.standard_input.c_str(), O_RDONLY), 0);
      lseek(0, options.standard_input_offset, SEEK_SET);
    }
    switch (options.standard_output) {
      case ChildOptions::Output::kCaptured:
        dup2(out_fd, 1);
        break;
      case ChildOptions::Output::kClosed:
        close(1);
        break;
      case ChildOptions::Output::kBrokenPipe:
        dup2(broken[1], 1);
        break;
      case ChildOptions::Output::kAppend:
        dup2(open(options.standard_output_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644), 1);
        break;
      case ChildOptions::Output::kSocket:
        dup2(sockets[1], 1);
        break;
    }
    if (options.standard_error_closed) {
      close(2);
    } else {
      dup2(err_fd, 2);
    }
    // The program starts with the standard descriptors only.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Ignored signals and the signal mask survive exec, so without this the program would inherit
    // the test's own.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // putenv keeps the pointer it is given, hence the copy, which lasts until exec replaces the
    // process.
    for (const std::string& entry : options.environment) putenv(strdup(entry.c_str()));
    if (options.file_size_limit >= 0) {
      rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                      static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.stack_limit >= 0) {
      rlimit limit = {static_cast<rlim_t>(options.stack_limit),
                      static_cast<rlim_t>(options.stack_limit)};
      setrlimit(RLIMIT_STACK, &limit);
    }
    if (options.address_space_limit >= 0) {
      rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                      static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.as_nobody) {
      constexpr uid_t kNobody = 65534;
      // The user goes last: after setuid the process would lack the privilege to change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    // Returns only on failure. _exit then skips the exit handlers and stdio buffers copied from
    // the test.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (broken[1] >= 0) close(broken[1]);
  // While the parent held this end open, the read loop below would never see the end of the
  // stream.
  if (sockets[1] >= 0) close(sockets[1]);
  int wait_status = 0;
  if (options.timeout_seconds > 0) {
    // Polls, so that a program that hangs ends the test, not the suite.
    constexpr int kPollsPerSecond = 100;
    int polls = options.timeout_seconds * kPollsPerSecond;
    while (waitpid(child, &wait_status, WNOHANG) == 0) {
      // Two seconds give 200 sleeps of 10 ms before the kill; the second waitpid then collects the
      // status, 128 + 9 = 137.
      if (polls-- == 0) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
        break;
      }
      usleep(1000000 / kPollsPerSecond);
    }
  } else {
    waitpid(child, &wait_status, 0);
  }
  ChildResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  close(out_fd);
  close(err_fd);
  result.standard_output = ReadWholeFile(out_path);
  result.standard_error = ReadWholeFile(err_path);
  if (sockets[0] >= 0) {
    // The child has ended, so its end is closed: read up to the end.
    char buffer[4096];
    for (ssize_t count; (count = read(sockets[0], buffer, sizeof buffer)) > 0;) {
      result.standard_output.append(buffer, static_cast<std::size_t>(count));
    }
    close(sockets[0]);
  }
  unlink(out_path);
  unlink(err_path);
  return result;
}

}  // namespace eqtail::support
