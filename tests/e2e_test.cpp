// SPDX-License-Identifier: MIT
// The real program, run as a child process in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"
#include "support/program_file.h"
#include "support/report_matchers.h"

namespace eqtail {
namespace {

namespace fs = std::filesystem;
using support::ChildOptions;
using support::ChildResult;
using support::Location;
using support::ProgramCharsetFolder;
using support::ProgramIsBigEndian;
using support::RunChild;

// Whether `actual`, the bytes of `what`, are `expected`; where they are
// not, says so by sizes and the first offset that differs, never by the
// bytes, which may be megabytes (a diff of them exhausts the machine).
::testing::AssertionResult SameBytes(const std::string& what, const std::string& actual,
                                     const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << what << " holds " << actual.size() << " bytes, not " << expected.size()
         << "; the first difference is at offset " << at;
}

const char kUsage[] = "Usage: eqtail <input> <output>\r\n";

// Where the Linux and the Windows builds legitimately differ: the report
// names the executable's own file, error numbers are each system's own,
// and some cases exist on one system only. The Windows build runs under Wine.
struct Platform {
  bool windows;
  std::string module_name;
  std::int32_t read_error;   // reading /proc/self/mem at offset 0
  std::int32_t broken_pipe;  // writing to a pipe whose reader has gone
};

const Platform& ThisPlatform() {
  static const Platform platform = [] {
    std::string name = fs::path(support::ProgramPath()).filename().string();
    bool windows = name.size() > 4 && name.substr(name.size() - 4) == ".exe";
    // Wine answers a write to a closed pipe with 233 (pipe not connected).
    return Platform{windows, name, windows ? 21 : 1117, windows ? 233 : 232};
  }();
  return platform;
}

#define SKIP_ON_WINDOWS(why)                                \
  if (ThisPlatform().windows) {                             \
    GTEST_SKIP() << "not for the Windows build: " << (why); \
  }

// Why the tests may not change the machine they run on (attach a loop
// device, add a partition, mount a file system), or "" when they may: only
// where the person running them asks, with EQTAIL_TESTS_HOST=1 (CI and the
// autopkgtest "privileged" do; a package build never does), and as root.
std::string WhyNoHostChanges() {
  const char* asked = std::getenv("EQTAIL_TESTS_HOST");
  if (asked == nullptr || std::string(asked) != "1") {
    return "it changes the machine (loop devices, partitions, mounts): "
           "EQTAIL_TESTS_HOST=1 runs it";
  }
  if (geteuid() != 0) return "loop devices and mounts need root";
  return "";
}

#define SKIP_UNLESS_HOST_MAY_CHANGE()                       \
  if (std::string why = WhyNoHostChanges(); !why.empty()) { \
    GTEST_SKIP() << why;                                    \
  }

// Why the character-set module that a double-byte locale needs cannot be
// had by the program under test, or "" when it can. GCONV_PATH, which the
// program inherits, names the folder where it is set.
std::string MissingCharsetModule(const std::string& module) {
  const char* path = std::getenv("GCONV_PATH");
  std::string folder = path != nullptr && path[0] != '\0' ? path : ProgramCharsetFolder();
  if (folder.empty() || fs::exists(folder + "/" + module + ".so")) return "";
  return "the program's C library looks for its character-set modules in " + folder +
         ", which has no " + module + ".so (for another architecture: the target's libc6 " +
         "package, or GCONV_PATH naming its gconv folder)";
}

// The file name of the launcher's program (an emulator, valgrind, Wine), or
// "" without one.
std::string LauncherName() {
  const char* launcher = std::getenv("EQTAIL_LAUNCHER");
  std::istringstream words(launcher != nullptr ? launcher : "");
  std::string program;
  words >> program;
  return fs::path(program).filename().string();
}

// Options under which the program cannot get `bytes` of memory: an
// address-space limit, or under the sanitizers (which reserve more address
// space than any such limit allows) their allocator's own size limit, with
// the allocator's warning about it sent to files at `log_path`. Empty
// under a launcher, with the reason in *why.
std::optional<ChildOptions> MemoryLimited(long bytes, const std::string& log_path,
                                          std::string* why) {
  ChildOptions options;
#if defined(EQTAIL_SANITIZED)
  options.environment = {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                         std::to_string(bytes >> 20) + ":log_path=" + log_path};
  (void)why;
  return options;
#else
  (void)log_path;
  if (!LauncherName().empty()) {
    *why =
        "not under a launcher: under a memory limit it cannot reserve the address space it "
        "needs itself (qemu its code buffer)";
    return {};
  }
  options.address_space_limit = bytes;
  return options;
#endif
}

// A line that the program cannot hold in memory, and the options to run it
// with. Under an address-space limit (or the sanitizers' allocation limit)
// of 256 MiB, a line of 1 GiB. Windows gives a 32-bit program 2 GiB of
// address space whatever runs it, so for that program a line of 4 GiB
// needs no limit and works under any launcher (Wine, and Wine under
// qemu-i386). Empty, with the reason in *why, where neither holds.
struct TooLongLine {
  std::uintmax_t length;
  ChildOptions options;
};
std::optional<TooLongLine> LineTooLongForMemory(const std::string& log_path, std::string* why) {
  if (support::ProgramIs32BitWindows()) return TooLongLine{std::uintmax_t{4} << 30, {}};
  std::optional<ChildOptions> limited = MemoryLimited(256L << 20, log_path, why);
  if (!limited) return {};
  return TooLongLine{std::uintmax_t{1} << 30, *limited};
}

std::string ModuleName() {
  return ThisPlatform().module_name;
}

::testing::Matcher<std::string> IsReport(const std::string& class_name,
                                         const std::string& message_pattern) {
  return support::IsReport(ModuleName(), class_name, message_pattern);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/eqtail-e2e-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
  }

  std::string Read(const std::string& name) const { return support::ReadWholeFile(Path(name)); }

  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  // Runs the program of `options` on a missing input and expects its report
  // to name module `name`.
  void ExpectModuleName(const ChildOptions& options, const std::string& name) const {
    ChildResult result = Run({"missing", "out"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error,
                ::testing::StartsWith("Exception EInOutError in module " + name + " at "));
  }

  // Copies the program under test to `path`, runnable, and names it as the
  // program of `options`.
  static void ProgramAt(const std::string& path, ChildOptions& options) {
    fs::copy_file(support::ProgramPath(), path);
    fs::permissions(path, fs::perms::owner_all);
    options.program = path;
  }

  // The package that brings localedef's locale sources and character
  // sets, named where a locale case skips without them.
  static constexpr const char* kLocalesPackage =
      " (its sources come with the Debian package locales)";

  // Builds the locale `name` from a locale source and a character set into
  // a private folder, in the byte order of the program under test (locale
  // files follow it); the options that select it, or nothing where
  // localedef cannot build it.
  std::optional<ChildOptions> WithLocale(const std::string& source, const std::string& charset,
                                         const std::string& name) const {
    const std::string locales = Path("locales");
    fs::create_directories(locales);
    // Shift-JIS puts other characters at two ASCII bytes (a yen sign at
    // 0x5C), which localedef warns of; the warning would fail the build.
    std::string command = "localedef --no-warnings=ascii " +
                          std::string(ProgramIsBigEndian() ? "--big-endian " : "") + "-f " +
                          charset + " -i " + source + " " + locales + "/" + name +
                          " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(locales + "/" + name)) return {};
    ChildOptions options;
    options.environment = {"LOCPATH=" + locales, "LC_ALL=" + name};
    return options;
  }

  // The mount arguments for an overlay of the test's folders `lower`,
  // `upper` and `work` (more options may follow, after a ",").
  std::string OverlayOf(const std::string& lower, const std::string& upper,
                        const std::string& work) const {
    return "-t overlay overlay -o lowerdir=" + Path(lower) + ",upperdir=" + Path(upper) +
           ",workdir=" + Path(work);
  }

  // With "in" holding a=1 and b=2: `name`, as the output, is standard
  // output itself, appended to where the shell opened it so, and a socket
  // works.
  void ExpectOutputIsTheHeldHandle(const std::string& name) const {
    Write("log", "kept\n");
    ChildOptions append;
    append.standard_output = ChildOptions::Output::kAppend;
    append.standard_output_path = Path("log");
    ChildResult result = Run({"in", name}, append);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read("log"), "kept\n1\r\n2\r\n");
    ChildOptions socket;
    socket.standard_output = ChildOptions::Output::kSocket;
    result = Run({"in", name}, socket);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "1\r\n2\r\n");
  }
  // `name`, as the input, is standard input itself, read on from where it
  // stands (past a header, as `read header` leaves it).
  void ExpectInputIsTheHeldHandle(const std::string& name) const {
    Write("f", "header=0\nc=3\n");
    ChildOptions options;
    options.standard_input = Path("f");
    options.standard_input_offset = 9;
    ChildResult result = Run({name, "out"}, options);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read("out"), "3\r\n");
  }

  ChildResult Run(std::vector<std::string> args, ChildOptions options = {}) const {
    options.args = std::move(args);
    if (options.directory.empty()) options.directory = dir_.string();
    return RunChild(options);
  }

  // The program, copied into the folder `root` (made where missing), run
  // there by chroot on `input` and `output`, paths of that root.
  ChildResult RunInChroot(const std::string& root, const std::string& input,
                          const std::string& output) const {
    fs::create_directories(Path(root));
    fs::copy_file(support::ProgramPath(), Path(root + "/eqtail"), fs::copy_options::skip_existing);
    ChildOptions options;
    options.program = "/usr/sbin/chroot";
    options.args = {Path(root), "/eqtail", input, output};
    options.timeout_seconds = 60;
    return RunChild(options);
  }

  fs::path dir_;
};

TEST_F(EndToEnd, ExampleFromTheManual) {
  Write("in", "a=1\nplain\nb=2=3\nk=\n");
  ChildResult result = Run({"in", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("out"), "1\r\n3\r\n\r\n");
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
}

TEST_F(EndToEnd, UsageForAnyCountOtherThanTwo) {
  Write("in", "a=1\n");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"in"}, {"in", "out", "extra"}, {"in", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildResult result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, kUsage);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_FALSE(Exists("out"));
  }
}

TEST_F(EndToEnd, EmptyArgumentsAreDropped) {
  Write("in", "x=y\n");
  ChildResult result = Run({"", "in", "", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("out"), "y\r\n");
}

TEST_F(EndToEnd, EmptyInputOrNoSeparatorGivesAnEmptyOutput) {
  for (const std::string& input : {std::string(), std::string("plain\nlines\r\n")}) {
    Write("in", input);
    Write("out", "previous content");
    ChildResult result = Run({"in", "out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Exists("out"));
    EXPECT_EQ(Read("out"), "");
  }
}

TEST_F(EndToEnd, ExistingOutputIsTruncated) {
  Write("in", "k=v\n");
  Write("out", std::string(1000, '#'));
  EXPECT_EQ(Run({"in", "out"}).status, 0);
  EXPECT_EQ(Read("out"), "v\r\n");
}

TEST_F(EndToEnd, SameFileByAnyPathIsRefusedAndLeftUnchanged) {
  const std::string content = "a=1\nb=2\n";
  Write("in", content);
  fs::create_hard_link(Path("in"), Path("hard"));
  fs::create_symlink("in", Path("soft"));
  fs::create_directory(Path("sub"));
  for (const std::string& output :
       {std::string("in"), std::string("./in"), std::string("sub/../in"), Path("in"),
        std::string("hard"), std::string("soft")}) {
    SCOPED_TRACE(output);
    ChildResult result = Run({"in", output});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
    EXPECT_TRUE(SameBytes("in", Read("in"), content));
  }
}

TEST_F(EndToEnd, OutputThroughTheProgramsOwnDescriptorIsRefused) {
  SKIP_ON_WINDOWS("/proc/self/fd names POSIX descriptors");
  // The input is the first file the program opens: descriptor 3.
  Write("in", "a=1\n");
  ChildResult result = Run({"in", "/proc/self/fd/3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  EXPECT_EQ(Read("in"), "a=1\n");
}

TEST_F(EndToEnd, BindMountOfTheInputIsTheSameFile) {
  SKIP_ON_WINDOWS("bind mounts are Linux's");
  Write("in", "a=1\n");
  fs::create_directory(Path("view"));
  SKIP_UNLESS_HOST_MAY_CHANGE();
  std::string mount = "mount --bind '" + dir_.string() + "' '" + Path("view") + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no bind mount could be made here";
  ChildResult result = Run({"in", "view/in"});
  (void)!std::system(("umount '" + Path("view") + "'").c_str());
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  EXPECT_EQ(Read("in"), "a=1\n");
}

// Opens FIFO `path` for writing once a reader has it open, waiting at most
// `seconds`; -1 when no reader came.
int OpenFifoForWriting(const std::string& path, int seconds) {
  for (int tries = seconds * 100; tries > 0; --tries) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    usleep(10000);
  }
  return -1;
}

// Writes `content` into FIFO `path` as soon as a reader opens it, from a
// thread of its own, and closes it. A reader that is refused may go before
// the write: SIGPIPE is blocked in the thread, so that the write then fails
// with EPIPE instead of ending the tests, and only a write that must be
// taken is checked.
std::thread FeedFifo(const std::string& path, const std::string& content,
                     bool must_be_taken = true) {
  return std::thread([path, content, must_be_taken] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = OpenFifoForWriting(path, 30);
    if (fd < 0) return;
    ssize_t written = write(fd, content.data(), content.size());
    if (must_be_taken) {
      EXPECT_EQ(written, static_cast<ssize_t>(content.size()));
    }
    close(fd);
  });
}

TEST_F(EndToEnd, FifoNamedTwiceIsRefusedWithoutWaiting) {
  SKIP_ON_WINDOWS("FIFOs are POSIX files");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", Path("link"));
  ChildOptions options;
  options.timeout_seconds = 30;  // a program that waits for a writer would wait for ever
  // No writer comes: the refusal must not wait for one.
  for (const std::string& output : {std::string("fifo"), std::string("link")}) {
    SCOPED_TRACE(output);
    ChildResult result = Run({"fifo", output}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  }
  // A FIFO and a file are two files, and the FIFO's reads wait for its
  // writer: one that comes and writes, and one that goes without writing.
  for (const std::string& content : {std::string("a=1\n"), std::string()}) {
    SCOPED_TRACE("written: " + content);
    std::thread writer = FeedFifo(Path("fifo"), content);
    ChildResult result = Run({"fifo", "out"}, options);
    writer.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Read("out"), content.empty() ? "" : "1\r\n");
  }
}

TEST_F(EndToEnd, FifoInputChangesNoOutputBeforeItsWriterComes) {
  SKIP_ON_WINDOWS("FIFOs are POSIX files");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // No writer comes, and the run is given up (as by Ctrl-C): an existing
  // output keeps its bytes, and no output is created.
  Write("out", "previous");
  ChildOptions given_up;
  given_up.timeout_seconds = 1;
  for (const char* output : {"out", "new"}) {
    SCOPED_TRACE(output);
    ChildResult result = Run({"fifo", output}, given_up);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(Read("out"), "previous");
    EXPECT_FALSE(Exists("new"));
  }
  // An output whose folder is missing is reported at once, not after a
  // writer has come.
  ChildOptions waits;
  waits.timeout_seconds = 30;
  ChildResult result = Run({"fifo", "missing/new"}, waits);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "Invalid filename\\."));
  // A writer that comes late and pauses between its lines: the reads wait
  // for each of them.
  std::thread writer([this] {
    sigset_t pipe;  // a reader that fails early must fail the test, not end it
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = OpenFifoForWriting(Path("fifo"), 30);
    ASSERT_GE(fd, 0);
    usleep(200000);
    EXPECT_EQ(write(fd, "a=1\n", 4), 4);
    usleep(200000);
    EXPECT_EQ(write(fd, "b=2\n", 4), 4);
    close(fd);
  });
  result = Run({"fifo", "out"}, waits);
  writer.join();
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n2\r\n");
}

// A terminal's input ends at the end-of-file character typed at the start
// of a line (a read of 0 bytes), and is not asked again; typed after some
// text, it hands over that text, and a second one ends the input.
TEST_F(EndToEnd, TerminalInputEndsWhereEndOfFileIsTyped) {
  SKIP_ON_WINDOWS("pseudo-terminals are POSIX devices");
  for (const std::string& typed : {std::string("a=1\n\x04"), std::string("a=1\nb=2\x04\x04")}) {
    SCOPED_TRACE(::testing::PrintToString(typed));
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string device = ptsname(terminal);
    // Held open here too, so that what is typed waits in the terminal's
    // line discipline until the program reads it. In a chroot whose
    // /dev/pts is not the instance that /dev/ptmx serves, the terminal has
    // no path to be opened by, and the program could not open it either.
    int held = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (held < 0) {
      const int error = errno;
      close(terminal);
      GTEST_SKIP() << "the pseudo-terminal cannot be opened by its path " << device << ": "
                   << std::strerror(error);
    }
    ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ChildOptions options;
    options.timeout_seconds = 20;  // a program that reads on would wait for ever
    ChildResult result = Run({device, "out"}, options);
    close(held);
    close(terminal);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read("out"), typed.size() == 5 ? "1\r\n" : "1\r\n2\r\n");
  }
}

// A loop device over a file or device, with losetup's `options` (an
// offset, a size limit, partitions), detached again at the end; an empty
// path where none can be attached.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& file, const std::string& options = "") {
    if (!WhyNoHostChanges().empty()) return;
    std::string command = "losetup " + options + " -f --show '" + file + "' 2>/dev/null";
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) return;
    char line[256];
    if (std::fgets(line, sizeof line, output) != nullptr) path_ = line;
    pclose(output);
    if (!path_.empty() && path_.back() == '\n') path_.pop_back();
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    (void)!std::system(("losetup -d " + path_).c_str());
    // A loop device that is still open (udev looks at each new one) lets
    // go of its file only at its last close: wait for that, so that the
    // file system that holds the file can be unmounted after.
    const std::string held =
        "/sys/block/" + path_.substr(path_.rfind('/') + 1) + "/loop/backing_file";
    for (int tries = 0; tries < 200 && fs::exists(held); ++tries) usleep(25000);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Standard error without valgrind's notes ("==<pid>== ..." and
// "--<pid>-- ..." lines), which it writes where it meets a call it does not
// know (the loop-device query, openat2); its errors still show in the exit
// status.
std::string WithoutValgrindNotes(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 2 && (line.compare(0, 2, "==") == 0 || line.compare(0, 2, "--") == 0) &&
        (line.find("== ", 2) != std::string::npos || line.find("-- ", 2) != std::string::npos)) {
      continue;
    }
    kept += line + "\n";
  }
  if (!text.empty() && text.back() != '\n' && !kept.empty()) kept.pop_back();
  return kept;
}

// Runs the program with `args` and expects the refusal of a file that is
// both read and written (valgrind's notes aside).
#define EXPECT_REFUSED(args)                                 \
  do {                                                       \
    ChildResult result = Run(args);                          \
    EXPECT_EQ(result.status, 1);                             \
    EXPECT_THAT(WithoutValgrindNotes(result.standard_error), \
                IsReport("EInOutError", "I/O error 32\\.")); \
  } while (false)

// Runs each pair of arguments, expects the refusal, and `file` unchanged.
// A run to be refused, and a file that must keep its content through it.
struct Refusal {
  std::vector<std::string> args;
  const char* file;
  const char* content;
};

// Runs `refusal`, expects the refusal, and its file unchanged.
#define EXPECT_REFUSAL(refusal)                                                      \
  do {                                                                               \
    SCOPED_TRACE(::testing::PrintToString((refusal).args));                          \
    EXPECT_REFUSED((refusal).args);                                                  \
    EXPECT_TRUE(SameBytes((refusal).file, Read((refusal).file), (refusal).content)); \
  } while (false)

#define EXPECT_EACH_REFUSED(cases, file, content)        \
  for (const auto& args : (cases)) {                     \
    SCOPED_TRACE(::testing::PrintToString(args));        \
    EXPECT_REFUSED(args);                                \
    EXPECT_TRUE(SameBytes(file, Read(file), (content))); \
  }

TEST_F(EndToEnd, BlockDeviceAndTheFileBehindItAreOneFile) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  const std::string content = "x=1\n" + std::string(507, '-') + "\n";  // one sector
  Write("img", content);
  LoopDevice loop(Path("img"));
  if (loop.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  // A second node for the same device, elsewhere.
  struct stat device;
  ASSERT_EQ(stat(loop.path().c_str(), &device), 0);
  std::vector<std::vector<std::string>> cases = {
      {loop.path(), loop.path()}, {"img", loop.path()}, {loop.path(), "img"}};
  if (mknod(Path("node").c_str(), S_IFBLK | 0600, device.st_rdev) == 0) {
    cases.push_back({loop.path(), "node"});
  }
  EXPECT_EACH_REFUSED(cases, "img", content);
  // Read as a device, written elsewhere: its lines as from the file.
  EXPECT_EQ(Run({loop.path(), "out"}).status, 0);
  EXPECT_EQ(Read("out"), "1\r\n");
}

// Lines of "k=v" filling `size` bytes.
std::string DataLines(std::size_t size) {
  std::string data;
  while (data.size() + 8 <= size) data += "k=" + std::to_string(100000 + data.size() / 8) + "\n";
  return data + std::string(size - data.size(), '-');
}

TEST_F(EndToEnd, StackedLoopDevicesRestOnTheirFile) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  const std::string content = DataLines(16384);
  Write("data", content);
  LoopDevice a(Path("data"));
  if (a.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  LoopDevice b(a.path());
  LoopDevice c(a.path(), "-o 4096");
  ASSERT_FALSE(b.path().empty());
  ASSERT_FALSE(c.path().empty());
  const std::vector<std::vector<std::string>> cases = {
      {"data", b.path()},   {b.path(), "data"},   {b.path(), a.path()},
      {a.path(), b.path()}, {c.path(), a.path()}, {a.path(), c.path()},
      {"data", c.path()},   {c.path(), "data"},   {b.path(), c.path()}};
  EXPECT_EACH_REFUSED(cases, "data", content);
}

// Writes what the system still holds for block device `path` to the device
// and drops it (BLKFLSBUF), so that the file behind it shows what was
// written through it.
void FlushDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ioctl(fd, BLKFLSBUF, 0), 0);
  close(fd);
}

TEST_F(EndToEnd, LoopDevicesOverDisjointRangesOfAFileAreTwoFiles) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  const std::string content = DataLines(16384);
  Write("data", content);
  LoopDevice head(Path("data"), "--sizelimit 8192");
  LoopDevice tail(Path("data"), "-o 8192");
  if (head.path().empty() || tail.path().empty()) {
    GTEST_SKIP() << "no loop device could be attached here";
  }
  // Each may be written from the other: they share no byte.
  ChildResult result = Run({head.path(), tail.path()});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  FlushDevice(tail.path());
  EXPECT_TRUE(
      SameBytes("data's first 8 KiB", Read("data").substr(0, 8192), content.substr(0, 8192)));
  EXPECT_EQ(Read("data").substr(8192, 10), "100000\r\n10");
  Write("data", content);
  FlushDevice(head.path());
  FlushDevice(tail.path());
  result = Run({tail.path(), head.path()});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  FlushDevice(head.path());
  EXPECT_TRUE(SameBytes("data past 8 KiB", Read("data").substr(8192), content.substr(8192)));
  EXPECT_EQ(Read("data").substr(0, 10), "101024\r\n10");
  // An offset one sector short of the head's end overlaps it.
  Write("data", content);
  LoopDevice overlapping(Path("data"), "-o 7680");
  ASSERT_FALSE(overlapping.path().empty());
  const std::vector<std::vector<std::string>> cases = {{head.path(), overlapping.path()},
                                                       {overlapping.path(), head.path()}};
  EXPECT_EACH_REFUSED(cases, "data", content);
}

TEST_F(EndToEnd, PartitionsRestOnTheirDiskAndItsFile) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  const std::string content = DataLines(4 << 20);
  Write("disk", content);
  LoopDevice disk(Path("disk"), "-P");
  if (disk.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  // Two partitions of 1 MiB from 1 MiB on, added by hand, which needs no
  // partition table that the kernel can read.
  const std::string add = "addpart " + disk.path() + " 1 2048 2048 2>/dev/null && addpart " +
                          disk.path() + " 2 4096 2048 2>/dev/null";
  if (std::system(add.c_str()) != 0) {
    GTEST_SKIP() << "no partition could be added to a loop device here (addpart)";
  }
  const std::string p1 = disk.path() + "p1";
  const std::string p2 = disk.path() + "p2";
  for (int tries = 0; tries < 100 && !(fs::exists(p1) && fs::exists(p2)); ++tries) usleep(10000);
  ASSERT_TRUE(fs::exists(p1) && fs::exists(p2));
  // A loop device over the file's bytes from 3 MiB on starts where the
  // second partition ends; one a sector earlier reaches into it.
  LoopDevice after(Path("disk"), "-o 3145728");
  LoopDevice into(Path("disk"), "-o 3145216");
  ASSERT_FALSE(after.path().empty() || into.path().empty());
  const std::vector<std::vector<std::string>> cases = {{p1, "disk"},      {"disk", p1},
                                                       {p1, disk.path()}, {disk.path(), p1},
                                                       {p2, into.path()}, {into.path(), p2}};
  EXPECT_EACH_REFUSED(cases, "disk", content);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{p2, after.path()}, {after.path(), p2}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Write("disk", content);
    for (const std::string& device : {disk.path(), p2, after.path()}) FlushDevice(device);
    ChildResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.standard_error;
  }
  // Two partitions of one disk share no byte.
  ChildResult result = Run({p1, p2});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_TRUE(
      SameBytes("disk's first 2 MiB", Read("disk").substr(0, 2 << 20), content.substr(0, 2 << 20)));
  (void)!std::system(("delpart " + disk.path() + " 1; delpart " + disk.path() + " 2").c_str());
}

TEST_F(EndToEnd, LoopRangesPastFourGibibytesKeepTheirHighBits) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  // A sparse file of 6 GiB: a loop device over 1 MiB from 4 GiB + 2 MiB
  // on, and one over its first 3 MiB, which a range cut to 32 bits would
  // take for the same bytes.
  const std::string head = DataLines(4096);
  Write("big", head);
  fs::resize_file(Path("big"), 6ULL << 30);
  LoopDevice high(Path("big"), "-o 4296015872 --sizelimit 1048576");
  LoopDevice low(Path("big"), "--sizelimit 3145728");
  if (high.path().empty() || low.path().empty()) {
    GTEST_SKIP() << "no loop device could be attached here";
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{low.path(), high.path()},
                                                                {high.path(), low.path()}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(fs::file_size(Path("big")), 6ULL << 30);
  }
  // The file itself holds both.
  Write("big", head);
  fs::resize_file(Path("big"), 6ULL << 30);
  for (const std::string& device : {high.path(), low.path()}) FlushDevice(device);
  const std::vector<std::vector<std::string>> cases = {{"big", high.path()}, {high.path(), "big"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_REFUSED(args);
    EXPECT_EQ(fs::file_size(Path("big")), 6ULL << 30);
    std::ifstream file(Path("big"), std::ios::binary);
    std::string start(head.size(), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, head);
  }
}

TEST_F(EndToEnd, LoopDeviceIsKnownByTheFileTheKernelHolds) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  const std::string content = DataLines(8192);
  Write("img", content);
  fs::create_hard_link(Path("img"), Path("keep"));
  LoopDevice loop(Path("img"));
  if (loop.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  // The name is removed while attached (the file lives on as "keep"), and
  // another file takes the name that sysfs now prints for the loop's file.
  fs::remove(Path("img"));
  const std::string sysfs =
      "/sys/block/" + fs::path(loop.path()).filename().string() + "/loop/backing_file";
  std::string printed = support::ReadWholeFile(sysfs);
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  ASSERT_FALSE(printed.empty());
  std::ofstream(printed) << "other=1\n";
  const std::vector<std::vector<std::string>> cases = {{"keep", loop.path()},
                                                       {loop.path(), "keep"}};
  EXPECT_EACH_REFUSED(cases, "keep", content);
  // The file that now has the printed name is another file: the driver's
  // device and inode tell them apart, and it may be the loop's output.
  ChildResult other = Run({loop.path(), printed});
  EXPECT_EQ(other.status, 0) << other.standard_error;
  EXPECT_EQ(support::ReadWholeFile(printed).substr(0, 8), "100000\r\n");
  EXPECT_TRUE(SameBytes("keep", Read("keep"), content));
  // A pipe and a character device share nothing with a loop device.
  ChildOptions to_socket;
  to_socket.standard_output = ChildOptions::Output::kSocket;
  ChildResult result = Run({loop.path(), "/dev/stdout"}, to_socket);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output.substr(0, 8), "100000\r\n");
  result = Run({loop.path(), "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
}

// A file system mounted for the length of a test, and unmounted again.
class Mounted {
 public:
  // `from`: the folder the mount is made from (relative paths in
  // `arguments` start there), "" for the test's working folder.
  Mounted(const std::string& arguments, const std::string& target, const std::string& from = "") {
    if (!WhyNoHostChanges().empty()) return;
    fs::create_directories(target);
    const std::string folder = from.empty() ? "" : "cd '" + from + "' && ";
    if (std::system((folder + "mount " + arguments + " '" + target + "' 2>/dev/null").c_str()) ==
        0) {
      target_ = target;
    }
  }
  ~Mounted() {
    if (target_.empty()) return;
    // Busy for a moment where a loop device over a file in it is still
    // being let go of (LoopDevice waits for that; udev may hold more).
    for (int tries = 0; tries < 200; ++tries) {
      if (std::system(("umount '" + target_ + "' 2>/dev/null").c_str()) == 0) return;
      usleep(25000);
    }
    ADD_FAILURE() << target_ << " could not be unmounted";
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  bool ok() const { return !target_.empty(); }

 private:
  std::string target_;
};

TEST_F(EndToEnd, FileInsideAFileSystemRestsOnItsBlockDevice) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Write("fs.img", "");
  fs::resize_file(Path("fs.img"), 8 << 20);
  if (std::system(("mkfs.ext4 -q -F '" + Path("fs.img") + "' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no ext4 file system could be made here (mkfs.ext4)";
  }
  LoopDevice loop(Path("fs.img"));
  if (loop.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  {
    Mounted mnt(loop.path(), Path("mnt"));
    if (!mnt.ok()) GTEST_SKIP() << "no file system could be mounted here";
    Write("mnt/in.txt", "a=1\n");
    Write("mnt/out.txt", "kept");
    const Refusal cases[] = {
        {{loop.path(), "mnt/out.txt"}, "mnt/out.txt", "kept"},
        {{loop.path(), "mnt/new.txt"}, "mnt/in.txt", "a=1\n"},
        {{"mnt/in.txt", loop.path()}, "mnt/in.txt", "a=1\n"},
    };
    for (const Refusal& c : cases) {
      EXPECT_REFUSAL(c);
      EXPECT_FALSE(Exists("mnt/new.txt"));
    }
    // A file elsewhere is no part of that device.
    ChildResult result = Run({"mnt/in.txt", "out"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read("out"), "1\r\n");
  }
}

// The mkfs.ext4 options of a file system that changes only where it is
// written: its inode tables and journal made at once, not by a kernel
// thread after the mount.
const char* const kExt4AtOnce = "-E lazy_itable_init=0,lazy_journal_init=0";

// An ext4 file system of `size` bytes made in the file at `path`; false
// where mkfs.ext4 cannot make one.
bool MakeExt4(const std::string& path, std::uintmax_t size) {
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  return std::system(
             ("mkfs.ext4 -q -F " + std::string(kExt4AtOnce) + " '" + path + "' >/dev/null 2>&1")
                 .c_str()) == 0;
}

// An ext4 image of `size` bytes at `image`, attached to a loop device and
// mounted at `target` without access times, so that reads through its
// file system write nothing to it. skipped() says why where it could not
// be; it is unmounted, then let go of, when it goes.
class MountedImage {
 public:
  MountedImage(const std::string& image, const std::string& target, std::uintmax_t size) {
    if (!MakeExt4(image, size)) {
      skipped_ = "no ext4 file system could be made here (mkfs.ext4, Debian package e2fsprogs)";
      return;
    }
    loop_ = std::make_unique<LoopDevice>(image);
    if (loop_->path().empty()) {
      skipped_ = "no loop device could be attached here";
      return;
    }
    mounted_ = std::make_unique<Mounted>("-o noatime " + loop_->path(), target);
    if (!mounted_->ok()) skipped_ = "no file system could be mounted here";
  }
  const std::string& skipped() const { return skipped_; }
  // The loop device's path.
  const std::string& loop() const { return loop_->path(); }

 private:
  std::string skipped_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Mounted> mounted_;
};

TEST_F(EndToEnd, ImageFileAndTheFilesInsideItAreOneStorage) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  MountedImage mnt(Path("fs.img"), Path("mnt"), 8 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  Write("mnt/inner.txt", "a=1\n");
  // A loop device over a file inside the image's file system.
  Write("mnt/inner.img", DataLines(65536));
  LoopDevice inner(Path("mnt/inner.img"));
  ASSERT_FALSE(inner.path().empty());
  fs::create_directories(Path("mnt/new"));
  // Symbolic links outside the image to files still to be made inside it:
  // one by its whole path, a chain of two, one relative to its folder.
  fs::create_symlink(Path("mnt/linked.txt"), Path("link.txt"));
  fs::create_symlink("chain2", Path("chain1"));
  fs::create_symlink(Path("mnt/chained.txt"), Path("chain2"));
  fs::create_directories(Path("sub"));
  fs::create_symlink("../mnt/new/relative.txt", Path("sub/relative"));
  // Whatever the file system still holds goes to the image first, so that
  // the image changes only where eqtail would change it.
  sync();
  const std::string image = Read("fs.img");
  const std::vector<std::vector<std::string>> cases = {
      {"mnt/inner.txt", "fs.img"}, {"fs.img", "mnt/inner.txt"}, {inner.path(), "fs.img"},
      {"fs.img", inner.path()},    {"fs.img", "mnt/new.txt"},   {"fs.img", "mnt/new/deeper.txt"},
      {"fs.img", "link.txt"},      {"fs.img", "chain1"},        {"fs.img", "sub/relative"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_REFUSED(args);
    ASSERT_TRUE(Read("fs.img") == image) << "the image changed";
    EXPECT_EQ(Read("mnt/inner.txt"), "a=1\n");
    // Decided before anything is made: a refused run leaves no file, also
    // where a link names it.
    for (const char* made : {"mnt/new.txt", "mnt/new/deeper.txt", "mnt/linked.txt",
                             "mnt/chained.txt", "mnt/new/relative.txt"}) {
      EXPECT_FALSE(Exists(made)) << made;
    }
  }
  // Files beside each other, inside it and outside, are other files.
  Write("in", "b=2\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"mnt/inner.txt", "mnt/out.txt"}, {"mnt/inner.txt", "out"}, {"in", "mnt/back.txt"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.standard_error;
  }
  EXPECT_EQ(Read("mnt/back.txt"), "2\r\n");
}

TEST_F(EndToEnd, FilesInsideAPartitionOfAnImageShareItsStorage) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Write("disk.img", "");
  fs::resize_file(Path("disk.img"), 12 << 20);
  LoopDevice disk(Path("disk.img"), "-P");
  if (disk.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  // One partition of 10 MiB from 1 MiB on, added by hand (512-byte sectors).
  if (std::system(("addpart " + disk.path() + " 1 2048 20480 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no partition could be added to a loop device here (addpart)";
  }
  const std::string part = disk.path() + "p1";
  for (int tries = 0; tries < 100 && !fs::exists(part); ++tries) usleep(10000);
  ASSERT_TRUE(fs::exists(part));
  if (std::system(
          ("mkfs.ext4 -q -F " + std::string(kExt4AtOnce) + " '" + part + "' >/dev/null 2>&1")
              .c_str()) != 0) {
    GTEST_SKIP() << "no ext4 file system could be made here";
  }
  Mounted mnt("-o noatime " + part, Path("mnt"));
  if (!mnt.ok()) GTEST_SKIP() << "no file system could be mounted here";
  Write("mnt/inner.txt", "a=1\n");
  sync();
  const std::string image = Read("disk.img");
  const std::vector<std::vector<std::string>> cases = {
      {"mnt/inner.txt", "disk.img"}, {"disk.img", "mnt/inner.txt"}, {"mnt/inner.txt", disk.path()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_REFUSED(args);
    ASSERT_TRUE(Read("disk.img") == image) << "the image changed";
  }
}

TEST_F(EndToEnd, OverlayFileIsTheFileInItsLayers) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* folder : {"lower", "upper", "work"}) fs::create_directories(Path(folder));
  Write("lower/low", "a=1\n");
  Write("upper/up", "b=2\n");
  Mounted merged(OverlayOf("lower", "upper", "work"), Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay file system could be mounted here";
  const Refusal cases[] = {
      {{"merged/up", "upper/up"}, "upper/up", "b=2\n"},
      {{"upper/up", "merged/up"}, "upper/up", "b=2\n"},
      {{"merged/low", "lower/low"}, "lower/low", "a=1\n"},
      {{"lower/low", "merged/low"}, "merged/low", "a=1\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  // Decided before the open for writing, which would copy the lower file
  // up into the upper layer.
  EXPECT_FALSE(Exists("upper/low")) << "a refused output was copied up";
  // Other files of the overlay are other files.
  ChildResult result = Run({"lower/low", "merged/new"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("merged/new"), "1\r\n");
  EXPECT_EQ(Read("lower/low"), "a=1\n");
}

TEST_F(EndToEnd, OverlayOfManyLayersIsItsLayersAndNothingElse) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  // An upper layer on a tmpfs (the layers on two file systems, as a live
  // system's), 12 lower layers, and three more with a space, a ":" and a
  // backslash in their paths.
  Mounted tmp("-t tmpfs tmpfs", Path("t"));
  if (!tmp.ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
  fs::create_directories(Path("t/upper"));
  fs::create_directories(Path("t/work"));
  std::vector<std::string> layers;
  for (int i = 0; i < 12; ++i) layers.push_back(std::string("l").append(std::to_string(i)));
  layers.insert(layers.end(), {"with space", "with:colon", "with\\backslash"});
  std::string options;
  for (const std::string& layer : layers) {
    fs::create_directories(Path(layer));
    options += "lowerdir+=" + Path(layer) + ",";
  }
  options += "upperdir=" + Path("t/upper") + ",workdir=" + Path("t/work");
  Write("l11/deep", "a=1\n");
  Write("with space/s", "b=2\n");
  Write("with:colon/c", "c=3\n");
  Write("with\\backslash/b", "d=4\n");
  Write("l0/copied", "e=5\n");
  Mounted merged("-t overlay overlay -o '" + options + "'", Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay of lowerdir+ layers could be mounted here";
  // Copied up into the tmpfs: its data now lie in the upper file.
  { std::ofstream(Path("merged/copied"), std::ios::app) << "f=6\n"; }
  ASSERT_EQ(Read("t/upper/copied"), "e=5\nf=6\n");
  const Refusal cases[] = {
      {{"merged/deep", "l11/deep"}, "l11/deep", "a=1\n"},
      {{"l11/deep", "merged/deep"}, "merged/deep", "a=1\n"},
      {{"merged/s", "with space/s"}, "with space/s", "b=2\n"},
      {{"merged/c", "with:colon/c"}, "with:colon/c", "c=3\n"},
      {{"merged/b", "with\\backslash/b"}, "with\\backslash/b", "d=4\n"},
      {{"merged/copied", "t/upper/copied"}, "t/upper/copied", "e=5\nf=6\n"},
      {{"t/upper/copied", "merged/copied"}, "t/upper/copied", "e=5\nf=6\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  // Files that share nothing: another merged file, a file beside the
  // layers (a volume), a file on the upper layer's tmpfs.
  Write("in", "g=7\n");
  const std::vector<std::vector<std::string>> runs = {{"merged/deep", "merged/new"},
                                                      {"merged/deep", "out"},
                                                      {"merged/s", "t/volume"},
                                                      {"in", "merged/other"},
                                                      {"merged/copied", "merged/deep2"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ChildResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.standard_error;
  }
  EXPECT_EQ(Read("merged/new"), "1\r\n");
  EXPECT_EQ(Read("merged/other"), "7\r\n");
  EXPECT_EQ(Read("l11/deep"), "a=1\n");
}

TEST_F(EndToEnd, OverlayFilesRenamedOrCopiedUpAsMetadataAreStillTheirLayerFiles) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* folder : {"lower/dir", "upper", "work"}) fs::create_directories(Path(folder));
  Write("lower/dir/f", "a=1\n");
  Write("lower/meta", "b=2\n");
  Mounted merged(OverlayOf("lower", "upper", "work") + ",redirect_dir=on,metacopy=on",
                 Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay with redirect_dir and metacopy could be mounted";
  // A folder renamed in the overlay (its lower folder keeps its name), and
  // a file whose mode changed (copied up as metadata; its data stay below).
  fs::rename(Path("merged/dir"), Path("merged/moved"));
  fs::permissions(Path("merged/meta"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(fs::exists(Path("upper/meta")));
  const std::vector<std::vector<std::string>> cases = {{"merged/moved/f", "lower/dir/f"},
                                                       {"lower/dir/f", "merged/moved/f"}};
  EXPECT_EACH_REFUSED(cases, "lower/dir/f", "a=1\n");
  const std::vector<std::vector<std::string>> meta = {{"merged/meta", "lower/meta"}};
  EXPECT_EACH_REFUSED(meta, "lower/meta", "b=2\n");
  ChildResult result = Run({"merged/moved/f", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n");
}

TEST_F(EndToEnd, OverlayOfRelativeLayersIsStillItsLayers) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* folder : {"lower", "upper", "work", "merged"})
    fs::create_directories(Path(folder));
  Write("lower/low", "a=1\n");
  // Layers named relative to the folder the overlay was mounted from,
  // which the mount table cannot tell.
  const std::string mount = "cd '" + dir_.string() +
                            "' && mount -t overlay overlay -o "
                            "lowerdir=lower,upperdir=upper,workdir=work merged 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no overlay could be mounted here";
  const std::vector<std::vector<std::string>> cases = {{"merged/low", "lower/low"},
                                                       {"lower/low", "merged/low"}};
  EXPECT_EACH_REFUSED(cases, "lower/low", "a=1\n");
  ChildResult result = Run({"merged/low", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  (void)!std::system(("umount '" + Path("merged") + "'").c_str());
}

// A file system mounted straight from its image file, with no loop device
// (file-backed erofs, since Linux 6.12): its files rest on the image, by
// a whole path and by one relative to where it was mounted from, which
// the mount table cannot tell.
TEST_F(EndToEnd, FileSystemMountedFromItsImageFileRestsOnIt) {
  SKIP_ON_WINDOWS("erofs is Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  fs::create_directories(Path("tree"));
  Write("tree/a.txt", "a=1\n");
  const std::string make =
      "mkfs.erofs --quiet '" + Path("E.img") + "' '" + Path("tree") + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    GTEST_SKIP() << "no erofs image could be made here (mkfs.erofs, Debian package erofs-utils)";
  }
  Write("other", "kept");
  const std::string image = Read("E.img");
  for (const std::string& source : {Path("E.img"), std::string("E.img")}) {
    SCOPED_TRACE(source);
    fs::create_directories(Path("m"));
    // mount(8) would attach a loop device; the system call does not.
    const std::string here = fs::current_path().string();
    fs::current_path(dir_);
    const int mounted = mount(source.c_str(), Path("m").c_str(), "erofs", MS_RDONLY, nullptr);
    fs::current_path(here);
    if (mounted != 0) GTEST_SKIP() << "no erofs could be mounted from its file here";
    const struct Unmount {
      std::string target;
      ~Unmount() { umount(target.c_str()); }
    } unmount = {Path("m")};
    EXPECT_REFUSED(std::vector<std::string>({"m/a.txt", "E.img"}));
    EXPECT_TRUE(Read("E.img") == image) << "the image changed";
    // By its whole path the image is known, and a file elsewhere is not
    // it; by a relative one the file system's storage is unknown, and so
    // shared with every file.
    ChildResult result = Run({"m/a.txt", "other"});
    EXPECT_EQ(result.status, source[0] == '/' ? 0 : 1) << result.standard_error;
  }
}

// Layers named relative to the folder the overlay was mounted from, as
// podman mounts an image of many layers, inside an image's file system:
// the merged file rests on the image. The folder is found by the kernel's
// numbers, and the image is refused against the merged file either way.
TEST_F(EndToEnd, OverlayOfRelativeLayersInsideAnImageRestsOnTheImage) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  MountedImage mnt(Path("fs.img"), Path("mnt"), 16 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  for (const char* folder : {"mnt/l", "mnt/u", "mnt/w"}) fs::create_directories(Path(folder));
  Write("mnt/l/a.txt", "a=1\n");
  Mounted merged("-t overlay o -o lowerdir=l,upperdir=u,workdir=w,noatime", Path("mnt/m"),
                 Path("mnt"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay of relative layers could be mounted here";
  sync();
  const std::string image = Read("fs.img");
  const std::vector<std::vector<std::string>> cases = {
      {"mnt/m/a.txt", "fs.img"}, {"fs.img", "mnt/m/new.txt"}, {"mnt/m/a.txt", mnt.loop()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_REFUSED(args);
    ASSERT_TRUE(Read("fs.img") == image) << "the image changed";
    EXPECT_FALSE(Exists("mnt/m/new.txt"));
    EXPECT_FALSE(Exists("mnt/u/new.txt"));
  }
  // A file outside the image is another file, whatever its inode number.
  ChildResult result = Run({"mnt/m/a.txt", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n");
}

// An overlay whose lower layer lies in an image's file system and whose
// upper layer lies outside it: a new merged file is made in the upper
// layer, so the image is no reason to refuse it. A merged file that is
// there may lie in the image, and is refused, copied up or not.
TEST_F(EndToEnd, NewFilesOfAnOverlayLieInItsUpperLayerAlone) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  MountedImage mnt(Path("fs.img"), Path("mnt"), 16 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  for (const char* folder : {"mnt/l", "u", "w"}) fs::create_directories(Path(folder));
  Write("mnt/l/a.txt", "a=1\n");
  Mounted merged(OverlayOf("mnt/l", "u", "w"), Path("m"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay could be mounted here";
  sync();
  const std::string image = Read("fs.img");
  ChildResult made = Run({"fs.img", "m/new.txt"});
  EXPECT_EQ(made.status, 0) << made.standard_error;
  EXPECT_TRUE(Exists("u/new.txt"));
  ASSERT_TRUE(Read("fs.img") == image) << "the image changed";
  EXPECT_REFUSED(std::vector<std::string>({"fs.img", "m/a.txt"}));
  EXPECT_FALSE(Exists("u/a.txt"));
  ASSERT_TRUE(Read("fs.img") == image) << "the image changed";
}

// A file system mounted from an image that is a file of an overlay's
// layer, reached by the layer's own path: the merged image is that file,
// in the upper layer or in a lower one, so it is the storage of every file
// of the file system, existing or new.
TEST_F(EndToEnd, MergedImageIsTheLayerFileAFileSystemIsMountedFrom) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* layer : {"u", "l"}) {
    SCOPED_TRACE(layer);
    for (const char* folder : {"l", "u", "w"}) {
      fs::remove_all(Path(folder));
      fs::create_directories(Path(folder));
    }
    const std::string image = std::string(layer) + "/disk.img";
    MountedImage mnt(Path(image), Path("fs"), 16 << 20);
    if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
    Write("fs/in.txt", "a=1\n");
    Mounted merged(OverlayOf("l", "u", "w"), Path("m"));
    if (!merged.ok()) GTEST_SKIP() << "no overlay could be mounted here";
    sync();
    const std::string bytes = Read(image);
    std::vector<std::vector<std::string>> cases = {{"m/disk.img", "fs/in.txt"},
                                                   {"m/disk.img", "fs/new.txt"}};
    // Written through the overlay, a lower image would be copied up and
    // stay as it is; the upper one is the file written.
    if (std::string(layer) == "u") cases.push_back({"fs/in.txt", "m/disk.img"});
    for (const auto& args : cases) {
      SCOPED_TRACE(::testing::PrintToString(args));
      EXPECT_REFUSED(args);
      ASSERT_TRUE(Read(image) == bytes) << "the image changed";
      EXPECT_FALSE(Exists("fs/new.txt"));
    }
    EXPECT_EQ(Read("fs/in.txt"), "a=1\n");
    ChildResult result = Run({"fs/in.txt", "out"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
  }
}

// A metacopy made by the kernel's own copy-up (a mode changed, then the
// file renamed), its attributes held in a block of an ext4, read as a
// lower layer of a second overlay: the merged file rests on the data file
// that the metacopy's redirect names.
TEST_F(EndToEnd, MetacopyMadeByTheKernelRestsOnItsDataFile) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  MountedImage mnt(Path("fs.img"), Path("mnt"), 16 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  for (const char* folder : {"mnt/L", "mnt/U", "mnt/W", "mnt/U2", "mnt/W2"}) {
    fs::create_directories(Path(folder));
  }
  const std::string data = DataLines(4096);
  Write("mnt/L/big.txt", data);
  const std::string meta = ",metacopy=on,redirect_dir=on";
  {
    Mounted first(OverlayOf("mnt/L", "mnt/U", "mnt/W") + meta, Path("A"));
    if (!first.ok()) GTEST_SKIP() << "no overlay with metacopy could be mounted here";
    fs::permissions(Path("A/big.txt"), fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(Path("A/big.txt"), Path("A/renamed.txt"));
  }
  struct stat copy;
  ASSERT_EQ(lstat(Path("mnt/U/renamed.txt").c_str(), &copy), 0);
  ASSERT_LT(copy.st_size / 512, 16) << "not copied up as metadata alone";
  Mounted second("-t overlay overlay -o lowerdir=" + Path("mnt/U") + ":" + Path("mnt/L") +
                     ",upperdir=" + Path("mnt/U2") + ",workdir=" + Path("mnt/W2") + meta,
                 Path("B"));
  if (!second.ok()) GTEST_SKIP() << "no overlay over a metacopy could be mounted here";
  ASSERT_TRUE(Read("B/renamed.txt") == data);
  const Refusal cases[] = {
      {{"B/renamed.txt", "mnt/L/big.txt"}, "mnt/L/big.txt", data.c_str()},
      {{"mnt/L/big.txt", "B/renamed.txt"}, "mnt/L/big.txt", data.c_str()},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  ChildResult result = Run({"B/renamed.txt", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
}

// With xino every file of an overlay has the overlay's one device number,
// whatever layer it lies in. An upper layer on the file system of an image
// in the lower layer: the merged image and the overlay's files, new or
// there, are one storage, though their numbers differ.
TEST_F(EndToEnd, OverlayFilesOfOneDeviceNumberAreDecidedByTheirLayers) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  fs::create_directories(Path("L"));
  MountedImage mnt(Path("L/img"), Path("F"), 16 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  for (const char* folder : {"F/u", "F/w"}) fs::create_directories(Path(folder));
  Write("F/u/up.txt", "a=1\n");
  Write("L/plain.txt", "b=2\n");
  Mounted merged(OverlayOf("L", "F/u", "F/w") + ",xino=on", Path("m"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay with xino could be mounted here";
  sync();
  const std::string bytes = Read("L/img");
  const std::vector<std::vector<std::string>> cases = {{"m/img", "m/new.txt"},
                                                       {"m/img", "m/up.txt"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_REFUSED(args);
    EXPECT_FALSE(Exists("F/u/new.txt"));
  }
  sync();
  EXPECT_TRUE(Read("L/img") == bytes) << "the image changed";
  EXPECT_EQ(Read("F/u/up.txt"), "a=1\n");
  // A lower file, whose inode number through the overlay carries the
  // layer, is found at its path.
  EXPECT_REFUSAL((Refusal{{"m/plain.txt", "L/plain.txt"}, "L/plain.txt", "b=2\n"}));
  // Files of the overlay that share nothing are still told apart.
  ChildResult result = Run({"m/plain.txt", "m/out.txt"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("m/out.txt"), "2\r\n");
}

// Layers named through procfs's magic links by the process that mounted
// the overlay (a descriptor it held, its working folder) name other
// folders in eqtail's own process: the merged file's storage is unknown,
// and its lower file, on a file system of its own, is refused.
TEST_F(EndToEnd, OverlayLayerNamedThroughAMagicLinkIsUnknown) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Mounted tmp("-t tmpfs tmpfs", Path("t"));
  if (!tmp.ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
  fs::create_directories(Path("t/l"));
  Write("t/l/a.txt", "a=1\n");
  const struct {
    const char* lower;
    std::string redirect;
    std::string from;
  } ways[] = {{"/proc/self/fd/3", "3<'" + Path("t/l") + "' ", ""},
              {"/proc/self/cwd/l", "", Path("t")}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.lower);
    fs::remove_all(Path("u"));
    fs::remove_all(Path("w"));
    for (const char* folder : {"u", "w"}) fs::create_directories(Path(folder));
    Mounted merged(way.redirect + "-t overlay overlay -o lowerdir=" + way.lower +
                       ",upperdir=" + Path("u") + ",workdir=" + Path("w"),
                   Path("m"), way.from);
    if (!merged.ok()) GTEST_SKIP() << "no overlay of a layer through procfs could be mounted here";
    ASSERT_EQ(Read("m/a.txt"), "a=1\n");
    EXPECT_REFUSAL((Refusal{{"m/a.txt", "t/l/a.txt"}, "t/l/a.txt", "a=1\n"}));
  }
}

// A walk through many layers on a loop-mounted file system, down to the
// image's own file system, holds no mount table line in a stack frame: on
// a 256 KiB stack it runs to its end.
TEST_F(EndToEnd, DeepWalkRunsOnASmallStack) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  MountedImage mnt(Path("fs.img"), Path("mnt"), 16 << 20);
  if (!mnt.skipped().empty()) GTEST_SKIP() << mnt.skipped();
  std::string lower;
  for (int i = 0; i < 60; ++i) {
    const std::string layer = "mnt/l" + std::to_string(i);
    fs::create_directories(Path(layer));
    if (i > 0) lower += ":";
    lower += Path(layer);
  }
  for (const char* folder : {"mnt/u", "mnt/w"}) fs::create_directories(Path(folder));
  Write("mnt/l59/in.txt", "a=1\n");
  Mounted merged("-t overlay overlay -o lowerdir=" + lower + ",upperdir=" + Path("mnt/u") +
                     ",workdir=" + Path("mnt/w"),
                 Path("m"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay of 60 layers could be mounted here";
  Write("out", "kept\n");
  ChildOptions options;
  options.stack_limit = 256 << 10;
  options.timeout_seconds = 60;
  ChildResult result = Run({"m/in.txt", "out"}, options);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n");
}

// An overlay whose lower layer is another overlay's merged folder, the
// inner one's layers on two file systems: a file of the outer one rests on
// the inner one's layers by its own inode.
TEST_F(EndToEnd, NestedOverlaysRestOnTheInnerLayers) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Mounted tmp("-t tmpfs tmpfs", Path("t"));
  if (!tmp.ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
  for (const char* folder : {"t/il", "iu", "iw", "ou", "ow"}) fs::create_directories(Path(folder));
  Write("t/il/a.txt", "a=1\n");
  Mounted inner(OverlayOf("t/il", "iu", "iw"), Path("im"));
  if (!inner.ok()) GTEST_SKIP() << "no overlay could be mounted here";
  Mounted outer(OverlayOf("im", "ou", "ow"), Path("om"));
  if (!outer.ok()) GTEST_SKIP() << "no overlay over an overlay could be mounted here";
  const Refusal cases[] = {
      {{"om/a.txt", "t/il/a.txt"}, "t/il/a.txt", "a=1\n"},
      {{"t/il/a.txt", "om/a.txt"}, "t/il/a.txt", "a=1\n"},
      {{"om/a.txt", "im/a.txt"}, "t/il/a.txt", "a=1\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  ChildResult result = Run({"om/a.txt", "om/b.txt"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
}

// A lower layer on a btrfs, the file in a subvolume inside it, which has
// a device number of its own: the merged file rests on the file by that
// device.
TEST_F(EndToEnd, OverlayFileInASubvolumeOfALayerIsThatFile) {
  SKIP_ON_WINDOWS("btrfs is Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Write("b.img", "");
  fs::resize_file(Path("b.img"), 256 << 20);
  LoopDevice loop(Path("b.img"));
  if (loop.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  if (std::system(("mkfs.btrfs -q -f " + loop.path() + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no btrfs could be made here (mkfs.btrfs, Debian package btrfs-progs)";
  }
  Mounted mnt(loop.path(), Path("mnt"));
  if (!mnt.ok()) GTEST_SKIP() << "no btrfs could be mounted here";
  fs::create_directories(Path("mnt/layer"));
  const std::string subvolume =
      "btrfs subvolume create '" + Path("mnt/layer/sub") + "' >/dev/null 2>&1";
  if (std::system(subvolume.c_str()) != 0) GTEST_SKIP() << "no btrfs subvolume could be made here";
  Write("mnt/layer/sub/a.txt", "a=1\n");
  for (const char* folder : {"upper", "work"}) fs::create_directories(Path(folder));
  Mounted merged(OverlayOf("mnt/layer", "upper", "work"), Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay over a btrfs could be mounted here";
  const Refusal cases[] = {
      {{"merged/sub/a.txt", "mnt/layer/sub/a.txt"}, "mnt/layer/sub/a.txt", "a=1\n"},
      {{"mnt/layer/sub/a.txt", "merged/sub/a.txt"}, "mnt/layer/sub/a.txt", "a=1\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  ChildResult result = Run({"merged/sub/a.txt", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
}

// A metacopy in a layer of metadata and its data in a data-only layer
// (lowerdir=meta::data, as composefs mounts): the merged file reports the
// metacopy's inode, and rests on the data file the kernel's redirect
// names.
TEST_F(EndToEnd, MetacopyRestsOnTheDataFileItsRedirectNames) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  fs::create_directories(Path("meta"));
  fs::create_directories(Path("data/blobs"));
  Write("data/blobs/0001", "a=1\n");
  Write("meta/f", "");
  fs::resize_file(Path("meta/f"), 4);  // the data's size, no blocks
  const char redirect[] = "/blobs/0001";
  if (setxattr(Path("meta/f").c_str(), "trusted.overlay.metacopy", "", 0, 0) != 0 ||
      setxattr(Path("meta/f").c_str(), "trusted.overlay.redirect", redirect, sizeof redirect - 1,
               0) != 0) {
    GTEST_SKIP() << "no trusted attributes could be set here";
  }
  Mounted merged("-t overlay o -o lowerdir=" + Path("meta") + "::" + Path("data") +
                     ",metacopy=on,redirect_dir=follow",
                 Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay with a data-only layer could be mounted here";
  ASSERT_EQ(Read("merged/f"), "a=1\n");
  const Refusal cases[] = {
      {{"merged/f", "data/blobs/0001"}, "data/blobs/0001", "a=1\n"},
      {{"data/blobs/0001", "merged/f"}, "data/blobs/0001", "a=1\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
  ChildResult result = Run({"merged/f", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n");
}

// A bind mount of a folder inside an overlay, and an overlay mounted at a
// path with a space: the mount's root and its escaped mount point lead to
// the file's path in the layers, where a copied-up file's data lie.
TEST_F(EndToEnd, OverlayReachedThroughABindMountOrAPathWithASpace) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* folder : {"lower/sub", "upper", "work"}) fs::create_directories(Path(folder));
  Write("lower/sub/a.txt", "a=1\n");
  Mounted merged(OverlayOf("lower", "upper", "work"), Path("with space"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay could be mounted here";
  // Copied up: its data now lie in the upper file, which reports nothing.
  Write("with space/sub/a.txt", "b=2\n");
  ASSERT_TRUE(Exists("upper/sub/a.txt"));
  Mounted bound("--bind '" + Path("with space/sub") + "'", Path("bound"));
  if (!bound.ok()) GTEST_SKIP() << "no bind mount could be made here";
  const Refusal cases[] = {
      {{"with space/sub/a.txt", "upper/sub/a.txt"}, "upper/sub/a.txt", "b=2\n"},
      {{"bound/a.txt", "upper/sub/a.txt"}, "upper/sub/a.txt", "b=2\n"},
      {{"upper/sub/a.txt", "bound/a.txt"}, "upper/sub/a.txt", "b=2\n"},
  };
  for (const Refusal& c : cases) EXPECT_REFUSAL(c);
}

// An overlay whose layers lie on nine file systems: each is followed,
// past the table of file systems walked once.
TEST_F(EndToEnd, OverlayOfLayersOnNineFileSystems) {
  SKIP_ON_WINDOWS("overlay file systems are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  std::vector<std::unique_ptr<Mounted>> layers;
  std::string lower;
  for (int i = 0; i < 9; ++i) {
    const std::string name = "t" + std::to_string(i);
    layers.push_back(std::make_unique<Mounted>("-t tmpfs tmpfs", Path(name)));
    if (!layers.back()->ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
    Write(name + "/f" + std::to_string(i), "k=" + std::to_string(i) + "\n");
    lower += (i == 0 ? "" : ":") + Path(name);
  }
  Mounted merged("-t overlay o -o lowerdir=" + lower, Path("merged"));
  if (!merged.ok()) GTEST_SKIP() << "no overlay of nine layers could be mounted here";
  for (int i : {0, 7, 8}) {
    const std::string file = "t" + std::to_string(i) + "/f" + std::to_string(i);
    const std::string content = "k=" + std::to_string(i) + "\n";
    const Refusal c = {{"merged/f" + std::to_string(i), file}, file.c_str(), content.c_str()};
    EXPECT_REFUSAL(c);
  }
  ChildResult result = Run({"merged/f8", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "8\r\n");
}

// A chroot without /proc and /sys, as a bare container root is: two files
// of one file system, and a file of a tmpfs against a file on the disk,
// share nothing and run; the same file by a hard link is still refused.
TEST_F(EndToEnd, ChrootWithoutProcOrSysRunsFilesThatShareNothing) {
  SKIP_ON_WINDOWS("chroot is POSIX's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  if (!LauncherName().empty()) GTEST_SKIP() << "the chroot holds the program alone, no launcher";
  fs::create_directories(Path("root"));
  Mounted tmp("-t tmpfs tmpfs", Path("root/t"));
  if (!tmp.ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
  Write("root/in.txt", "a=1\n");
  Write("root/t/in.txt", "b=2\n");
  fs::create_hard_link(Path("root/in.txt"), Path("root/hard.txt"));
  auto run = [&](const std::string& input, const std::string& output) {
    return RunInChroot("root", input, output);
  };
  ChildResult probe = run("/in.txt", "/probe.txt");
  if (probe.status == 127 || probe.status == 126) {
    GTEST_SKIP() << "the program does not run alone in a chroot (not linked statically)";
  }
  const struct {
    const char* input;
    const char* output;
    const char* values;
  } runs[] = {{"/in.txt", "/out.txt", "1\r\n"},
              {"/t/in.txt", "/disk.txt", "2\r\n"},
              {"/in.txt", "/t/out.txt", "1\r\n"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.input) + " " + r.output);
    ChildResult result = run(r.input, r.output);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read(std::string("root") + r.output), r.values);
  }
  ChildResult refused = run("/in.txt", "/hard.txt");
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  EXPECT_EQ(Read("root/in.txt"), "a=1\n");
}

// An overlay mounted by the whole paths of its layers, run in a chroot
// (with /proc) whose root holds those layers: the paths name the folders
// from the root outside. With the layers on one file system the front
// that names the chroot is dropped, found by the number of the folder the
// mount point shows, and a new file is no reason to refuse; with them on
// two, the kernel gives no such number, and the merged file's storage is
// unknown. Either way its lower file is refused.
TEST_F(EndToEnd, ChrootFindsTheOverlayLayersItHolds) {
  SKIP_ON_WINDOWS("chroot is POSIX's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  if (!LauncherName().empty()) GTEST_SKIP() << "the chroot holds the program alone, no launcher";
  for (const bool one_file_system : {true, false}) {
    SCOPED_TRACE(one_file_system ? "layers on one file system" : "a lower layer on a tmpfs");
    fs::remove_all(Path("root"));
    for (const char* folder : {"root/l", "root/u", "root/w", "root/proc"}) {
      fs::create_directories(Path(folder));
    }
    std::unique_ptr<Mounted> tmp;
    if (!one_file_system) {
      tmp = std::make_unique<Mounted>("-t tmpfs tmpfs", Path("root/l"));
      if (!tmp->ok()) GTEST_SKIP() << "no tmpfs could be mounted here";
    }
    Write("root/l/a.txt", "a=1\n");
    Mounted merged(OverlayOf("root/l", "root/u", "root/w"), Path("root/m"));
    if (!merged.ok()) GTEST_SKIP() << "no overlay could be mounted here";
    Mounted proc("-t proc proc", Path("root/proc"));
    if (!proc.ok()) GTEST_SKIP() << "no procfs could be mounted here";
    ChildResult refused = RunInChroot("root", "/m/a.txt", "/l/a.txt");
    if (refused.status == 127 || refused.status == 126) {
      GTEST_SKIP() << "the program does not run alone in a chroot (not linked statically)";
    }
    EXPECT_EQ(refused.status, 1) << refused.standard_error;
    EXPECT_THAT(refused.standard_error, IsReport("EInOutError", "I/O error 32\\."));
    EXPECT_EQ(Read("root/l/a.txt"), "a=1\n");
    if (one_file_system) {
      ChildResult result = RunInChroot("root", "/m/a.txt", "/out.txt");
      EXPECT_EQ(result.status, 0) << result.standard_error;
      EXPECT_EQ(Read("root/out.txt"), "1\r\n");
    }
  }
}

// A chroot with /proc but without /sys and without /dev: a squashfs on a
// loop device over an image in the chroot names no device (the mount
// table's /dev/loopN is missing, and squashfs does not name it itself),
// so what it rests on is unknown, and the image is refused as an output.
TEST_F(EndToEnd, ChrootRefusesWhatAnUnnamedDeviceMayRestOn) {
  SKIP_ON_WINDOWS("chroot is POSIX's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  if (!LauncherName().empty()) GTEST_SKIP() << "the chroot holds the program alone, no launcher";
  fs::create_directories(Path("tree"));
  Write("tree/a.txt", "a=1\n");
  fs::create_directories(Path("root/proc"));
  const std::string make = "mksquashfs '" + Path("tree") + "' '" + Path("root/fs.img") +
                           "' -quiet -noappend -no-progress >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    GTEST_SKIP() << "no squashfs image could be made here (mksquashfs, Debian package "
                    "squashfs-tools)";
  }
  LoopDevice loop(Path("root/fs.img"), "-r");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  Mounted mnt("-t squashfs -o ro " + loop.path(), Path("root/m"));
  if (!mnt.ok()) GTEST_SKIP() << "no squashfs could be mounted here";
  Mounted proc("-t proc proc", Path("root/proc"));
  if (!proc.ok()) GTEST_SKIP() << "no procfs could be mounted here";
  const std::string image = Read("root/fs.img");
  ChildResult refused = RunInChroot("root", "/m/a.txt", "/fs.img");
  if (refused.status == 127 || refused.status == 126) {
    GTEST_SKIP() << "the program does not run alone in a chroot (not linked statically)";
  }
  EXPECT_EQ(refused.status, 1) << refused.standard_error;
  EXPECT_THAT(refused.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  EXPECT_TRUE(Read("root/fs.img") == image) << "the image changed";
  // A new file shares nothing with what is unknown below the input.
  ChildResult result = RunInChroot("root", "/m/a.txt", "/out.txt");
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("root/out.txt"), "1\r\n");
}

TEST_F(EndToEnd, BtrfsRestsOnEveryMember) {
  SKIP_ON_WINDOWS("btrfs is Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  for (const char* image : {"a.img", "b.img"}) {
    Write(image, "");
    fs::resize_file(Path(image), 256 << 20);
  }
  LoopDevice a(Path("a.img"));
  LoopDevice b(Path("b.img"));
  if (a.path().empty() || b.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  const std::string make =
      "mkfs.btrfs -q -f -d raid1 -m raid1 " + a.path() + " " + b.path() + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no btrfs could be made here (mkfs.btrfs)";
  Mounted mnt("-o device=" + b.path() + " " + a.path(), Path("mnt"));
  if (!mnt.ok()) GTEST_SKIP() << "no btrfs could be mounted here";
  Write("mnt/in.txt", "a=1\n");
  Write("mnt/out.txt", "kept");
  const Refusal cases[] = {
      {{"mnt/in.txt", a.path()}, "mnt/in.txt", "a=1\n"},
      {{"mnt/in.txt", b.path()}, "mnt/in.txt", "a=1\n"},
      {{b.path(), "mnt/out.txt"}, "mnt/out.txt", "kept"},
      {{"mnt/in.txt", "b.img"}, "mnt/in.txt", "a=1\n"},
      {{"b.img", "mnt/new.txt"}, "mnt/in.txt", "a=1\n"},
  };
  for (const Refusal& c : cases) {
    EXPECT_REFUSAL(c);
    EXPECT_FALSE(Exists("mnt/new.txt"));
  }
  ChildResult result = Run({"mnt/in.txt", "mnt/other.txt"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  result = Run({"mnt/in.txt", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
}

TEST_F(EndToEnd, LoopOnAFileOfADeviceWithAMinorPast255) {
  SKIP_ON_WINDOWS("loop devices are Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  // Loop device 7:300, made for the test: the file system on it gives its
  // files a minor above 255, which the loop driver encodes in two pieces.
  if (!MakeExt4(Path("fs.img"), 8 << 20)) GTEST_SKIP() << "no ext4 file system could be made here";
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) GTEST_SKIP() << "no /dev/loop-control here";
  constexpr int kMinor = 300;
  const bool added = ioctl(control, LOOP_CTL_ADD, kMinor) == kMinor;
  const std::string node = "/dev/loop" + std::to_string(kMinor);
  struct stat info;
  const bool attached = added && stat(node.c_str(), &info) == 0 &&
                        std::system(("losetup " + node + " '" + Path("fs.img") + "'").c_str()) == 0;
  // Detached and removed however the test ends, after what it mounted.
  const struct Release {
    std::string node;
    bool attached, added;
    int control, minor;
    ~Release() {
      if (attached) {
        (void)!std::system(("losetup -d " + node).c_str());
        const std::string held = "/sys/block/" + node.substr(5) + "/loop/backing_file";
        for (int tries = 0; tries < 200 && fs::exists(held); ++tries) usleep(25000);
      }
      if (added) ioctl(control, LOOP_CTL_REMOVE, minor);
      close(control);
    }
  } release = {node, attached, added, control, kMinor};
  if (attached) {
    Mounted mnt(node, Path("mnt"));
    ASSERT_TRUE(mnt.ok());
    Write("mnt/inner.img", DataLines(8192));
    LoopDevice inner(Path("mnt/inner.img"));
    ASSERT_FALSE(inner.path().empty());
    Write("other", "x=1\n");
    // Known by the file the driver holds, not unknown storage.
    ChildResult result = Run({inner.path(), "out"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    result = Run({"other", "out2"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_REFUSED((std::vector<std::string>{inner.path(), "mnt/inner.img"}));
    EXPECT_REFUSED((std::vector<std::string>{inner.path(), "fs.img"}));
  }
  if (!attached) GTEST_SKIP() << "loop device 7:300 could not be made and attached here";
}

TEST_F(EndToEnd, SocketAsInputIsNoDevice) {
  SKIP_ON_WINDOWS("UNIX sockets in the file system are POSIX files");
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = Path("socket");
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ChildResult result = Run({"socket", "out"});
  close(listener);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 21\\."));
  EXPECT_FALSE(Exists("out"));
}

TEST_F(EndToEnd, InputMayBeReadByOthersMeanwhile) {
  SKIP_ON_WINDOWS("share modes, not flock, guard files there");
  Write("in", "a=1\n");
  int fd = open(Path("in").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  ChildResult result = Run({"in", "out"});
  close(fd);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "1\r\n");
}

TEST_F(EndToEnd, CharacterDeviceMayBeBothInputAndOutput) {
  SKIP_ON_WINDOWS("/dev/null is a POSIX path");
  ChildResult result = Run({"/dev/null", "/dev/null"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error, "");
}

TEST_F(EndToEnd, FilesLockedByAnotherProcessAreASharingConflict) {
  SKIP_ON_WINDOWS("share modes, not flock, guard files there");
  Write("in", "a=1\n");
  Write("out", "keep");
  {
    // Another writer holds the input: it cannot be read.
    int fd = open(Path("in").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ChildResult result = Run({"in", "new"});
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
    EXPECT_FALSE(Exists("new"));
  }
  {
    // Another reader holds the output: it is neither written nor truncated.
    int fd = open(Path("out").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    ChildResult result = Run({"in", "out"});
    close(fd);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 32\\."));
    EXPECT_EQ(Read("out"), "keep");
  }
  EXPECT_EQ(Run({"in", "out"}).status, 0);
  EXPECT_EQ(Read("out"), "1\r\n");
}

TEST_F(EndToEnd, FailedOpensAreReportedAndTouchNothing) {
  Write("in", "a=1\n");
  Write("existing", "keep");
  fs::create_directory(Path("folder"));
  const std::string long_name(300, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"missing", "out"}, "File not found\\."},
      {{"/no-such-file-for-eqtail", "out"}, "File not found\\."},
      {{"nofolder/in", "out"}, "Invalid filename\\."},
      {{"folder", "out"}, "File access denied\\."},
      {{long_name, "out"}, "Invalid filename\\."},
      {{"in", "nofolder/out"}, "Invalid filename\\."},
      {{"in", "in/out"}, "Invalid filename\\."},
      {{"in", "folder"}, "File access denied\\."},
      {{"in", long_name}, "Invalid filename\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildResult result = Run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", c.message));
    EXPECT_EQ(result.standard_output, "");
    EXPECT_FALSE(Exists("out"));
    EXPECT_EQ(Read("existing"), "keep");
    EXPECT_EQ(Read("in"), "a=1\n");
  }
}

TEST_F(EndToEnd, ReadOnlyOutputIsAccessDenied) {
  Write("in", "a=1\n");
  Write("locked", "keep");
  fs::permissions(Path("locked"), fs::perms::owner_read);
  ChildOptions options;
  if (geteuid() == 0) {
    // Root may write any file: run as nobody, from a copy of the program in
    // the test's folder, which that user can reach.
    SKIP_ON_WINDOWS("Wine's prefix belongs to root, and nobody cannot use it");
    options.as_nobody = true;
    options.program = Path("eqtail");
    fs::copy_file(support::ProgramPath(), options.program);
    fs::permissions(dir_, fs::perms::all);
  }
  ChildResult result = Run({"in", "locked"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "File access denied\\."));
  EXPECT_EQ(Read("locked"), "keep");
}

TEST_F(EndToEnd, FullDiskIsReportedByItsNumber) {
  Write("in", "a=1\n");
  ChildResult result = Run({"in", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 112\\."));
}

// Lines "keyN=valueN" (about 2 KB of values) and the output they give.
std::string ManyValuesInput() {
  std::string input;
  for (int i = 0; i < 200; ++i)
    input += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  return input;
}
std::string ManyValuesOutput() {
  std::string output;
  for (int i = 0; i < 200; ++i) output += "value" + std::to_string(i) + "\r\n";
  return output;
}

#define SKIP_FILE_SIZE_LIMIT_ON_WINDOWS()                                         \
  SKIP_ON_WINDOWS(                                                                \
      "a file-size limit is a POSIX resource limit, and under Wine it is met by " \
      "Wine's own server process as well as by the program")

TEST_F(EndToEnd, FileSizeLimitIsAReportedFailureNotADeathBySignal) {
  SKIP_FILE_SIZE_LIMIT_ON_WINDOWS();
  // The child starts with SIGXFSZ at its default disposition, as from a
  // shell: the program itself must see to it that the write fails instead.
  Write("in", ManyValuesInput());
  const std::string expected = ManyValuesOutput();
  for (long limit : {128L, 1000L}) {
    SCOPED_TRACE(limit);
    ChildOptions options;
    options.file_size_limit = limit;
    ChildResult result = Run({"in", "out"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 223\\."));
    // Whole blocks, and of a block that crosses the limit at most the part
    // the system took.
    std::string output = Read("out");
    EXPECT_LE(output.size(), static_cast<std::size_t>(limit));
    EXPECT_GE(output.size(), static_cast<std::size_t>(limit / 128 * 128));
    EXPECT_EQ(output, expected.substr(0, output.size()));
  }
}

TEST_F(EndToEnd, NoFileTakesThePlaceOfAClosedStandardHandle) {
  SKIP_ON_WINDOWS("Wine hands a program standard handles of its own when descriptors are closed");
  if (LauncherName().rfind("valgrind", 0) == 0) {
    GTEST_SKIP() << "valgrind writes its own messages to standard error and does not start "
                    "with it closed";
  }
  Write("in", ManyValuesInput());
  const std::string expected = ManyValuesOutput();
  struct Closed {
    const char* name;
    bool input, output, error;
  };
  const Closed closed_sets[] = {
      {"2", false, false, true},
      {"0+2", true, false, true},
      {"1+2", false, true, true},
      {"0+1+2", true, true, true},
  };
  for (const Closed& closed : closed_sets) {
    SCOPED_TRACE(std::string("closed: ") + closed.name);
    auto options = [&] {
      ChildOptions options;
      if (closed.input) options.standard_input.clear();
      if (closed.output) options.standard_output = ChildOptions::Output::kClosed;
      options.standard_error_closed = closed.error;
      return options;
    };
    // A complete run.
    ChildResult complete = Run({"in", "out"}, options());
    EXPECT_EQ(complete.status, 0);
    EXPECT_EQ(Read("out"), expected);

    // A failure at the first read: the output is opened and stays empty.
    ChildResult failed = Run({"/proc/self/mem", "out"}, options());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(Read("out"), "") << "the report must not land in the output file";
  }
}

TEST_F(EndToEnd, ClosedStandardHandleNamedByPathIsNotFound) {
  SKIP_ON_WINDOWS("Wine hands a program standard handles of its own when descriptors are closed");
  if (LauncherName().rfind("valgrind", 0) == 0) {
    GTEST_SKIP() << "valgrind does not start with standard error closed";
  }
  // As with the descriptor closed and nothing in its place: the path names
  // no file. Nothing is written to a stand-in.
  Write("in", "a=1\n");
  struct Case {
    const char* closed;
    std::vector<std::string> args;
  };
  fs::create_symlink("/dev/stdout", Path("to-stdout"));
  fs::create_symlink("/dev/fd", Path("to-fd"));
  const Case cases[] = {
      {"1", {"in", "/dev/stdout"}},      {"1", {"in", "/dev/fd/1"}},
      {"1", {"in", "/proc/self/fd/1"}},  {"0", {"/dev/stdin", "out"}},
      {"0", {"/proc/self/fd/0", "out"}}, {"2", {"in", "/dev/stderr"}},
      {"1", {"in", "to-stdout"}},        {"1", {"in", "//dev//stdout"}},
      {"0", {"to-fd/0", "out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("closed: ") + c.closed + " " + ::testing::PrintToString(c.args));
    ChildOptions options;
    const std::string closed = c.closed;
    if (closed == "0") options.standard_input.clear();
    if (closed == "1") options.standard_output = ChildOptions::Output::kClosed;
    options.standard_error_closed = closed == "2";
    ChildResult result = Run(c.args, options);
    EXPECT_EQ(result.status, 1);
    if (closed != "2") {
      EXPECT_THAT(result.standard_error, IsReport("EInOutError", "File not found\\."));
    }
    EXPECT_FALSE(Exists("out"));
  }
}

// Why the program cannot be run under strace with system calls failed on
// purpose, or "" when it can.
std::string WhyNoStrace() {
  if (!LauncherName().empty()) return "strace cannot trace the program through a launcher";
  if (!fs::exists("/usr/bin/strace")) return "no /usr/bin/strace (Debian package strace)";
  if (std::system("/usr/bin/strace -o /dev/null true >/dev/null 2>&1") != 0) {
    return "strace cannot trace here (ptrace refused)";
  }
  return "";
}

TEST_F(EndToEnd, ClosedStandardHandleStaysUnnamedWhereSocketsAreRefused) {
  SKIP_ON_WINDOWS("the stand-ins are the POSIX build's");
  const std::string why = WhyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  // As a service whose address families are all refused: the stand-in is
  // an eventfd; where that is refused too, /dev/null, which is then
  // opened by no path at all.
  Write("in", "a=1\n");
  struct Case {
    const char* closed;
    std::vector<std::string> args;
  };
  fs::create_symlink("/dev/stdout", Path("to-stdout"));
  const Case cases[] = {
      {"1", {"in", "/dev/stdout"}}, {"1", {"in", "/proc/self/fd/1"}}, {"0", {"/dev/stdin", "out"}},
      {"1", {"in", "/dev/null"}},   {"1", {"in", "to-stdout"}},
  };
  for (const std::string refused : {"socket", "socket,eventfd2"}) {
    for (const Case& c : cases) {
      // /dev/null is refused only where it had to stand in; with an
      // eventfd in its place it is written as usual.
      const bool runs = c.args[1] == "/dev/null" && refused == "socket";
      SCOPED_TRACE("refused: " + refused + ", closed: " + c.closed + " " +
                   ::testing::PrintToString(c.args));
      ChildOptions options;
      options.program = "/usr/bin/strace";
      options.args = {"-o", "/dev/null", "-e", "inject=" + refused + ":error=EAFNOSUPPORT",
                      support::ProgramPath()};
      options.args.insert(options.args.end(), c.args.begin(), c.args.end());
      options.directory = dir_.string();
      if (std::string(c.closed) == "0") options.standard_input.clear();
      if (std::string(c.closed) == "1") options.standard_output = ChildOptions::Output::kClosed;
      ChildResult result = RunChild(options);
      if (runs) {
        EXPECT_EQ(result.status, 0) << result.standard_error;
        continue;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_THAT(result.standard_error, IsReport("EInOutError", "File not found\\."));
      EXPECT_FALSE(Exists("out"));
    }
  }
}

// The block transfers as the system answers them: an interrupted call is
// asked again, a short write goes on from where it stopped, and a failed
// one ends the run with its code. strace makes the system answer so.
TEST_F(EndToEnd, InterruptedShortAndFailedTransfersAsTheSystemAnswersThem) {
  SKIP_ON_WINDOWS("the POSIX build's transfers");
  const std::string why = WhyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  Write("in", "a=1\nb=2\n");
  struct Case {
    const char* injected;
    int status;
    const char* output;   // for a run that ends well
    const char* message;  // for one that fails
  };
  const Case cases[] = {
      {"read:error=EINTR:when=1", 0, "1\r\n2\r\n", ""},
      {"read:error=EINTR:when=2", 0, "1\r\n2\r\n", ""},
      {"write:error=EINTR:when=1", 0, "1\r\n2\r\n", ""},
      // The system says it took 3 bytes and took none: the rest follows.
      {"write:retval=3:when=1", 0, "2\r\n", ""},
      {"read:error=EIO:when=1", 1, "", "I/O error 1117\\."},
      {"read:error=EIO:when=2", 1, "", "I/O error 1117\\."},
      {"write:error=ENOSPC:when=1", 1, "", "I/O error 112\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injected);
    ChildOptions options;
    options.program = "/usr/bin/strace";
    // Only the calls on the two files count (-P), not those of the loader.
    options.args = {"-o",
                    "/dev/null",
                    "-P",
                    Path("in"),
                    "-P",
                    Path("out"),
                    "-e",
                    std::string("inject=") + c.injected,
                    support::ProgramPath(),
                    "in",
                    "out"};
    options.directory = dir_.string();
    ChildResult result = RunChild(options);
    EXPECT_EQ(result.status, c.status) << result.standard_error;
    if (c.status == 0) {
      EXPECT_EQ(Read("out"), c.output);
    } else {
      EXPECT_THAT(result.standard_error, IsReport("EInOutError", c.message));
      EXPECT_EQ(Read("out"), "");
    }
  }
}

TEST_F(EndToEnd, FailureInTheMiddleLeavesNoReportInTheOutputWhateverIsClosed) {
  SKIP_ON_WINDOWS("Wine hands a program standard handles of its own when descriptors are closed");
  std::string why;
  std::optional<ChildOptions> limited = MemoryLimited(256L << 20, Path("sanitizer-log"), &why);
  if (!limited) GTEST_SKIP() << why;
  // Values first, then a sparse line of 1 GiB that memory cannot hold.
  {
    std::ofstream out(Path("in"), std::ios::binary);
    out << ManyValuesInput();
    out.seekp((1L << 30) - 1);
    out.put('\0');
  }
  const std::string expected = ManyValuesOutput();
  for (bool input_closed : {false, true}) {
    SCOPED_TRACE(input_closed ? "0+2 closed" : "2 closed");
    ChildOptions options = *limited;
    if (input_closed) options.standard_input.clear();
    options.standard_error_closed = true;
    ChildResult result = Run({"in", "out"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Read("out"), expected.substr(0, expected.size() / 128 * 128));
  }
}

TEST_F(EndToEnd, UsageLineOnAPipeWhoseReaderHasGoneIsAFailure) {
  // A pipe whose reader has gone, as in "(sleep 1; eqtail) | true".
  ChildOptions broken;
  broken.standard_output = ChildOptions::Output::kBrokenPipe;
  ChildResult result = Run({}, broken);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(
      result.standard_error,
      IsReport("EInOutError", "I/O error " + std::to_string(ThisPlatform().broken_pipe) + "\\."));
}

TEST_F(EndToEnd, UsageLineBeyondTheFileSizeLimitIsAFailure) {
  SKIP_FILE_SIZE_LIMIT_ON_WINDOWS();
  // A file the system refuses to let grow, as "eqtail >> big" under ulimit -f.
  Write("big", std::string(300, '#'));
  ChildOptions limited;
  limited.standard_output = ChildOptions::Output::kAppend;
  limited.standard_output_path = Path("big");
  limited.file_size_limit = 256;
  ChildResult result = Run({}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 223\\."));
  EXPECT_EQ(Read("big"), std::string(300, '#'));

  // Written, the line ends the run as before.
  limited.file_size_limit = -1;
  result = Run({}, limited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Read("big"), std::string(300, '#') + kUsage);
}

TEST_F(EndToEnd, ReadErrorIsReportedNotTakenAsTheEnd) {
  // Reading this process's memory at offset 0 fails with EIO.
  ChildResult result = Run({"/proc/self/mem", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(
      result.standard_error,
      IsReport("EInOutError", "I/O error " + std::to_string(ThisPlatform().read_error) + "\\."));
  EXPECT_EQ(Read("out"), "");
}

TEST_F(EndToEnd, ClosedStandardOutputFailsTheUsageLine) {
  SKIP_ON_WINDOWS("Wine hands a program a standard output of its own when descriptor 1 is closed");
  ChildOptions options;
  options.standard_output = ChildOptions::Output::kClosed;
  ChildResult result = Run({}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 105\\."));
}

TEST_F(EndToEnd, BrokenPipeIsAReportedWriteFailure) {
  SKIP_ON_WINDOWS("/dev/stdout is a POSIX path");
  Write("in", std::string(1000, 'a') + "=" + std::string(1000, 'b') + "\n");
  ChildOptions options;
  options.standard_output = ChildOptions::Output::kBrokenPipe;
  ChildResult result = Run({"in", "/dev/stdout"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "I/O error 232\\."));
}

// The location of `report` lies in the program's code, past the headers
// that come before it in the image.
void ExpectLocationInTheCode(const std::string& report) {
  const support::CodeRange code = support::ProgramCodeRange();
  ASSERT_LT(code.begin, code.end) << "the program file's code cannot be found";
  ASSERT_FALSE(Location(report).empty()) << report;
  const std::uint64_t location = std::stoull(Location(report), nullptr, 16);
  EXPECT_GE(location, code.begin) << report;
  EXPECT_LT(location, code.end) << report;
}

TEST_F(EndToEnd, LineTooLongForMemoryIsReportedAsOutOfMemory) {
  std::string why;
  std::optional<TooLongLine> line = LineTooLongForMemory(Path("sanitizer-log"), &why);
  if (!line) GTEST_SKIP() << why;
  // A sparse file: one line of NUL bytes.
  {
    std::ofstream out(Path("huge"), std::ios::binary);
    out.seekp(static_cast<std::streamoff>(line->length - 1));
    out.put('\0');
  }
  ChildResult result = Run({"huge", "out"}, line->options);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EOutOfMemory", "Out of memory\\."));
  EXPECT_EQ(result.standard_output, "");
  ExpectLocationInTheCode(result.standard_error);
}

// Under every address-space limit from the least the program starts in to
// well past what a line of 5 MiB needs, a run ends in its output or in the
// out-of-memory report, never by a signal: each request for memory (the
// heap's, the pages of a large line and their growth) fails at one of them.
TEST_F(EndToEnd, EveryAddressSpaceLimitEndsInTheOutputOrTheOutOfMemoryReport) {
#if defined(EQTAIL_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits allow";
#endif
  SKIP_ON_WINDOWS("address-space limits are POSIX's");
  if (!LauncherName().empty()) GTEST_SKIP() << "a launcher needs address space of its own";
  constexpr long kMiB = 1L << 20;
  long least = 0;
  for (long limit = 1 * kMiB; limit <= 256 * kMiB && least == 0; limit += kMiB) {
    ChildOptions options;
    options.address_space_limit = limit;
    ChildResult usage = Run({}, options);
    if (usage.status == 0 && usage.standard_output == kUsage) least = limit;
  }
  ASSERT_NE(least, 0) << "the program did not start under 256 MiB of address space";
  // A line of 5 MiB grows past 4 MiB into pages of its own; one of 3 MiB
  // stays in the C library's heap, whose malloc then fails.
  const struct {
    long line;
    long step;
  } shapes[] = {{5 * kMiB, kMiB}, {3 * kMiB, kMiB / 4}};
  for (const auto& shape : shapes) {
    Write("in", "k=" + std::string(static_cast<std::size_t>(shape.line), 'v') + "\n");
    const std::string expected = std::string(static_cast<std::size_t>(shape.line), 'v') + "\r\n";
    int reports = 0;
    for (long limit = least; limit <= least + 20 * kMiB; limit += shape.step) {
      SCOPED_TRACE("line: " + std::to_string(shape.line) + ", limit: " + std::to_string(limit));
      ChildOptions options;
      options.address_space_limit = limit;
      ChildResult result = Run({"in", "out"}, options);
      if (result.status == 1) {
        ++reports;
        EXPECT_THAT(result.standard_error, IsReport("EOutOfMemory", "Out of memory\\."));
      } else {
        ASSERT_EQ(result.status, 0) << result.standard_error;
        EXPECT_TRUE(Read("out") == expected);
      }
    }
    EXPECT_GT(reports, 0);
  }
}

TEST_F(EndToEnd, CheckSitesHaveLocationsOfTheirOwn) {
  Write("in", "a=1\n");
  std::string missing_input = Run({"missing", "out"}).standard_error;
  std::string bad_output = Run({"in", "nofolder/out"}).standard_error;
  std::string full_disk = Run({"in", "/dev/full"}).standard_error;
  ASSERT_FALSE(Location(missing_input).empty()) << missing_input;
  EXPECT_NE(Location(missing_input), Location(bad_output)) << missing_input << bad_output;
  EXPECT_NE(Location(bad_output), Location(full_disk)) << bad_output << full_disk;
  EXPECT_EQ(Location(missing_input), Location(Run({"missing2", "out"}).standard_error));
}

TEST_F(EndToEnd, LocationCountsFromTheModulesStart) {
  Write("in", "a=1\n");
  std::string report = Run({"missing", "out"}).standard_error;
  std::uintmax_t location = std::stoull(Location(report), nullptr, 16);
  EXPECT_GT(location, 0u);
  EXPECT_LT(location, fs::file_size(support::ProgramPath())) << "inside the program's own image";
}

TEST_F(EndToEnd, LocationsLieInTheProgramsCode) {
  Write("in", "a=1\n");
  ExpectLocationInTheCode(Run({"missing", "out"}).standard_error);
  ExpectLocationInTheCode(Run({"in", "nofolder/out"}).standard_error);
}

TEST_F(EndToEnd, ModuleNameOfAProgramPathLongerThan260Bytes) {
  SKIP_ON_WINDOWS("Windows paths are Wine's there");
  // The path is cut at 260 bytes, in the middle of the program's name.
  const std::string folder = Path(std::string(250 - Path("").size(), 'd'));
  ASSERT_EQ(folder.size(), 250u);
  fs::create_directory(folder);
  ChildOptions options;
  ProgramAt(folder + "/eqtail-with-a-long-name", options);
  ExpectModuleName(options, "eqtail-wi");
}

TEST_F(EndToEnd, ModuleNameThatEndsInDeletedIsKept) {
  SKIP_ON_WINDOWS("the suffix is what Linux adds to the name of a removed file");
  ChildOptions options;
  ProgramAt(Path("eqtail (deleted)"), options);
  ExpectModuleName(options, "eqtail (deleted)");
}

TEST_F(EndToEnd, JapaneseUtf8LocaleDependsOnThePlatform) {
  // Linux reads a UTF-8 locale as it is: no double-byte guard. Wine maps
  // ja_JP.UTF-8 to the Japanese ANSI code page 932, which has lead bytes.
  std::optional<ChildOptions> japanese = WithLocale("ja_JP", "UTF-8", "ja_JP.UTF-8");
  if (!japanese)
    GTEST_SKIP() << "localedef could not build a Japanese locale here" << kLocalesPackage;
  Write("in", "\x82=A\n");
  ChildResult result = Run({"in", "out"}, *japanese);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), ThisPlatform().windows ? "" : "A\r\n");
}

TEST_F(EndToEnd, DoubleByteLocaleGuardsSecondBytes) {
  std::optional<ChildOptions> chinese = WithLocale("zh_CN", "GBK", "zh_CN.GBK");
  if (!chinese) GTEST_SKIP() << "localedef could not build a GBK locale here" << kLocalesPackage;
  if (std::string why = MissingCharsetModule("GBK"); !why.empty()) GTEST_SKIP() << why;
  // 0x81 and 0xFE are the bounds of GBK's lead bytes. Only the length of
  // the run of lead bytes before a "=" counts: odd, and it is a second
  // byte, so the search goes on before the run.
  Write("in",
        "\x82=A\n\x82\x82=B\n=\x82=C\n\xFE=D\n\x81=E\n"
        "k=\x82\x82\x82=F\n\x82\x82\x82\x82\x82=G\n\x82\x82\x82\x82=H\n");
  ChildResult result = Run({"in", "out"}, *chinese);
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("out"), "B\r\n\x82=C\r\n\x82\x82\x82=F\r\nH\r\n");

  // The same input in the C locale: every "=" counts.
  ChildOptions plain;
  plain.environment = {"LC_ALL=C"};
  EXPECT_EQ(Run({"in", "out"}, plain).status, 0);
  EXPECT_EQ(Read("out"), "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\n");
}

TEST_F(EndToEnd, EveryDoubleByteCodesetGuardsSecondBytes) {
  // Each codeset the program knows for a double-byte code page, in a locale
  // of its language. 0x81 begins a character in each; 0xA1 in GBK, Big5
  // and the Korean code page, not in Shift-JIS.
  struct Case {
    const char* source;
    const char* charset;
    const char* module;  // the C library's character-set module
    const char* expected;
  };
  const Case cases[] = {
      {"ja_JP", "SHIFT_JIS", "SJIS", "B\r\nC\r\n"},
      {"zh_CN", "GBK", "GBK", "C\r\n"},
      {"zh_CN", "GB2312", "EUC-CN", "C\r\n"},
      {"zh_TW", "BIG5", "BIG5", "C\r\n"},
      {"zh_HK", "BIG5-HKSCS", "BIG5HKSCS", "C\r\n"},
      {"ko_KR", "EUC-KR", "EUC-KR", "C\r\n"},
      {"ko_KR", "CP949", "UHC", "C\r\n"},
  };
  Write("in", "\x81=A\n\xA1=B\n\x82\x82=C\n");
  std::string skipped;
  for (const Case& c : cases) {
    const std::string name = std::string(c.source) + "." + c.charset;
    SCOPED_TRACE(name);
    std::optional<ChildOptions> locale = WithLocale(c.source, c.charset, name);
    std::string why = locale ? MissingCharsetModule(c.module)
                             : std::string("localedef could not build it") + kLocalesPackage;
    if (!why.empty()) {
      skipped += " " + name + ": " + why + ";";
      continue;
    }
    ChildResult result = Run({"in", "out"}, *locale);
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(Read("out"), c.expected);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run:" << skipped;
}

TEST_F(EndToEnd, ModuleNameIsThePartAfterTheLastSlashInADoubleByteLocale) {
  SKIP_ON_WINDOWS("a Windows path separates folders with a backslash, which can be a second byte");
  std::optional<ChildOptions> chinese = WithLocale("zh_CN", "GBK", "zh_CN.GBK");
  if (!chinese) GTEST_SKIP() << "localedef could not build a GBK locale here" << kLocalesPackage;
  if (std::string why = MissingCharsetModule("GBK"); !why.empty()) GTEST_SKIP() << why;
  // A folder whose name ends in a lead byte: the slash after it still counts.
  const std::string folder = Path("d\x82");
  fs::create_directory(folder);
  ChildOptions options = *chinese;
  ProgramAt(folder + "/eqtail", options);
  ExpectModuleName(options, "eqtail");
}

TEST_F(EndToEnd, ModuleNameOfAProgramFileRemovedDuringTheRun) {
  SKIP_ON_WINDOWS("FIFOs are POSIX files");
  // The program waits on a FIFO; its file is removed meanwhile, as an
  // upgrade replaces it; then the run fails at the end (a full disk).
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ChildOptions options;
  ProgramAt(Path("eqtail-old"), options);
  options.timeout_seconds = 60;
  ChildResult result;
  std::thread run([&] { result = Run({"fifo", "/dev/full"}, options); });
  int fd = OpenFifoForWriting(Path("fifo"), 60);
  fs::remove(options.program);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, "a=1\n", 4), 4);
    close(fd);
  }
  run.join();
  ASSERT_GE(fd, 0) << "the program never opened its input";
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error,
              ::testing::StartsWith("Exception EInOutError in module eqtail-old at "));
}

TEST_F(EndToEnd, FilesPastFourGibibytesAndDatedPast2038) {
  // Sparse files: an input of 5 GiB whose first block ends in Ctrl-Z, so
  // that only that block is read, and an existing output of 3 GiB.
  std::string head = "a=1\n";
  head.resize(127, 'x');
  head += '\x1A';
  Write("big", head);
  fs::resize_file(Path("big"), 5ULL << 30);
  Write("out", "");
  fs::resize_file(Path("out"), 3ULL << 30);
  ChildResult result = Run({"big", "out"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  // Stops here where the output kept its 3 GiB: it is not read whole.
  ASSERT_EQ(fs::file_size(Path("out")), 3u);
  EXPECT_EQ(Read("out"), "1\r\n");

  // 2040-01-01: past the 32-bit time_t.
  Write("in", "b=2\n");
  Write("old", "previous");
  const struct timespec times[2] = {{2208988800, 0}, {2208988800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("in").c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, Path("old").c_str(), times, 0), 0);
  result = Run({"in", "old"});
  EXPECT_EQ(result.status, 0) << result.standard_error;
  EXPECT_EQ(Read("old"), "2\r\n");
}

TEST_F(EndToEnd, InputFromStandardInputAndOutputToStandardOutput) {
  SKIP_ON_WINDOWS("/dev/stdin and /dev/stdout are POSIX paths");
  Write("in", "a=1\r\nb=2\n");
  ChildOptions options;
  options.standard_input = Path("in");
  ChildResult result = Run({"/dev/stdin", "/dev/stdout"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, "1\r\n2\r\n");
}

// A path that names a descriptor the program was started with is that
// descriptor, never a file opened anew: written where it stands (after
// what a shell's >> keeps, into a socket), read on from where the shell
// left it.
TEST_F(EndToEnd, NamedStandardHandleIsTheHandleItself) {
  SKIP_ON_WINDOWS("/dev/stdout and /proc/self/fd name POSIX descriptors");
  Write("in", "a=1\nb=2\n");
  // Decided where the kernel resolves the path, not by its spelling.
  fs::create_symlink("/dev/stdout", Path("to-stdout"));
  fs::create_symlink("/proc/self/fd/1", Path("to-proc"));
  fs::create_symlink("/dev/fd", Path("to-fd"));
  for (const char* name :
       {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1", "//dev//stdout",
        "/dev/./stdout", "/dev//fd/1", "/proc/self/../self/fd/1", "../../dev/stdout", "to-stdout",
        "to-proc", "to-fd/1"}) {
    SCOPED_TRACE(name);
    ExpectOutputIsTheHeldHandle(name);
  }
  for (const char* name :
       {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "//dev/stdin", "to-fd/0"}) {
    SCOPED_TRACE(name);
    ExpectInputIsTheHeldHandle(name);
  }
}

// Through a procfs mounted elsewhere, hidepid and all, a descriptor
// folder of the program's is still its own: the handle itself, never the
// file opened anew (which would truncate the log, read standard input from
// its first byte, and fail on a socket).
TEST_F(EndToEnd, NamedStandardHandleThroughAnyProcfsIsTheHandleItself) {
  SKIP_ON_WINDOWS("procfs is Linux's");
  SKIP_UNLESS_HOST_MAY_CHANGE();
  Mounted proc("-t proc proc", Path("p"));
  if (!proc.ok()) GTEST_SKIP() << "no second procfs could be mounted here";
  Mounted hidden("-t proc -o hidepid=2 proc", Path("q"));
  Write("in", "a=1\nb=2\n");
  std::vector<std::string> outputs = {Path("p/self/fd/1"), Path("p/thread-self/fd/1")};
  if (hidden.ok()) outputs.push_back(Path("q/self/fd/1"));
  for (const std::string& name : outputs) {
    SCOPED_TRACE(name);
    ExpectOutputIsTheHeldHandle(name);
  }
  ExpectInputIsTheHeldHandle(Path("p/self/fd/0"));
}

// A named handle is refused where any path to its file would be, and names
// nothing where the program holds no such descriptor.
TEST_F(EndToEnd, FolderAsStandardInputIsRefusedBeforeTheOutputIsTouched) {
  SKIP_ON_WINDOWS("a folder as a POSIX descriptor");
  fs::create_directories(Path("folder"));
  Write("out", "kept");
  ChildOptions options;
  options.standard_input = Path("folder");
  ChildResult result = Run({"/dev/stdin", "out"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.standard_error, IsReport("EInOutError", "File access denied\\."));
  EXPECT_EQ(Read("out"), "kept");
}

TEST_F(EndToEnd, NamedHandlesAreRefusedAsTheirFilesAre) {
  SKIP_ON_WINDOWS("/dev/stdout and /proc/self/fd name POSIX descriptors");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* input;   // standard input's file; "" for /dev/null
    const char* output;  // the file standard output appends to; "" to capture
    const char* message;
  };
  const Case cases[] = {
      {"the input appended to", {"in", "/dev/stdout"}, "", "in", "I/O error 32\\."},
      {"the output read", {"/dev/stdin", "in"}, "in", "", "I/O error 32\\."},
      {"a handle open for writing only, read",
       {"/dev/stdout", "out"},
       "",
       "log",
       "File access denied\\."},
      {"a handle open for reading only, written",
       {"in", "/dev/stdin"},
       "",
       "",
       "File access denied\\."},
      {"a descriptor not held", {"in", "/dev/fd/7"}, "", "", "File not found\\."},
      {"not the kernel's spelling", {"in", "/dev/fd/01"}, "", "", "File not found\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("in", "a=1\n");
    Write("log", "kept\n");
    ChildOptions options;
    if (c.input[0] != '\0') options.standard_input = Path(c.input);
    if (c.output[0] != '\0') {
      options.standard_output = ChildOptions::Output::kAppend;
      options.standard_output_path = Path(c.output);
    }
    ChildResult result = Run(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.standard_error, IsReport("EInOutError", c.message));
    EXPECT_EQ(Read("in"), "a=1\n");
    EXPECT_EQ(Read("log"), "kept\n");
    EXPECT_FALSE(Exists("out"));
  }
}

}  // namespace
}  // namespace eqtail
