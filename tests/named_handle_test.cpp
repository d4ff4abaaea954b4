// SPDX-License-Identifier: MIT
// The paths that name a descriptor the process holds, however they are
// spelled or linked, and nothing else: decided where the kernel resolves
// them.
#include "platform/posix/named_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace eqtail::platform::posix {
namespace {

namespace fs = std::filesystem;

class NamedDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/eqtail-named-XXXXXX";
    dir_ = mkdtemp(pattern);
    // A descriptor of the test's own at a known number.
    fd_ = fcntl(open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 40);
    ASSERT_GE(fd_, 40);
  }
  void TearDown() override {
    close(fd_);
    fs::remove_all(dir_);
  }
  void Link(const std::string& name, const std::string& target) const {
    fs::create_symlink(target, dir_ / name);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  int fd_ = -1;
};

TEST_F(NamedDescriptors, EverySpellingAndLinkOfADescriptorNamesIt) {
  const std::string n = std::to_string(fd_);
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(syscall(SYS_gettid));
  Link("to-stdout", "/dev/stdout");
  Link("to-proc", "/proc/self/fd/" + n);
  Link("to-fd-folder", "/dev/fd");
  Link("chain", "to-proc");
  Link("relative-up", "../../proc/self/fd/" + n);
  // The relative path from the working folder to the root.
  std::string up;
  const fs::path here = fs::current_path();
  for (auto part = here.begin(); part != here.end(); ++part) {
    if (*part != "/") up += "../";
  }
  const struct {
    std::string path;
    int fd;
  } cases[] = {
      // Standard output and error are open under every test runner.
      {"/dev/stdout", 1},
      {"/dev/stderr", 2},
      {"/dev/fd/" + n, fd_},
      {"/proc/self/fd/" + n, fd_},
      {"/proc/thread-self/fd/" + n, fd_},
      {"/proc/" + pid + "/fd/" + n, fd_},
      {"/proc/self/task/" + tid + "/fd/" + n, fd_},
      {"//dev//stdout", 1},
      {"/dev/./stdout", 1},
      {"/dev//fd/" + n, fd_},
      {"/proc/self/../self/fd/" + n, fd_},
      {up + "dev/stdout", 1},
      {Path("to-stdout"), 1},
      {Path("to-proc"), fd_},
      {Path("to-fd-folder") + "/" + n, fd_},
      {Path("chain"), fd_},
      {Path("relative-up"), fd_},
      // Not such a name: opened as a path like any other.
      {"/dev/fd/0" + n, -1},
      {"/dev/fd/99999", -1},
      {"/dev/fd/" + n + "/", -1},
      {"/dev/fd/", -1},
      {"/dev/fd", -1},
      {"/dev/stdout/", -1},
      {"/dev/stdouts", -1},
      {"/proc/self/fd/x", -1},
      {"/proc/self/fdinfo/" + n, -1},
      {"/proc/self", -1},
      {"/proc/1/fd/1", -1},
      {"in.txt", -1},
      {Path("missing"), -1},
      {std::string(5000, 'a'), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NamedDescriptor(c.path.c_str()), c.fd);
  }
}

TEST_F(NamedDescriptors, ALinkLoopEndsAsTheKernelEndsIt) {
  Link("a", "b");
  Link("b", "a");
  EXPECT_EQ(NamedDescriptor(Path("a").c_str()), -1);
}

}  // namespace
}  // namespace eqtail::platform::posix
