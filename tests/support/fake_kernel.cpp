// SPDX-License-Identifier: MIT
#include "support/fake_kernel.h"

#include <sys/ioctl.h>

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace eqtail::support {
namespace {

using platform::posix::DefaultSystemCalls;
using platform::posix::SetSystemCalls;
using platform::posix::SystemCalls;

// Puts a table of fake system calls in place of the real one, so that code which goes through the
// table sees paths, block devices and errors that a test has set up. Each fake function first
// checks for a planned failure, then answers from the FakeKernel's settings or passes the call to
// the real system, often with a changed path. The functions are plain pointers without a context
// argument, so they reach the settings through this one global. The constructor sets it and the
// destructor clears it, so only one FakeKernel may be alive at a time.
FakeKernel* g_kernel = nullptr;
// The request number includes the size of SysfsPath, so changing that struct's size also changes
// which request FakeIoctl recognises.
constexpr unsigned long kGetSysfsPath = _IOR(0x15, 1, platform::posix::storage::SysfsPath);
// The fakes forward through this copy of the default calls; going through the installed table
// would lead back to themselves.
const SystemCalls kSystem = DefaultSystemCalls();

// Matches whole path components: "/sys/block" covers "/sys/block" and "/sys/block/sda" but not
// "/sys/blocks".
bool Under(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.back() == '/');
}

// A descriptor that reads as `text`, as a procfs file does.
int Text(const std::string& text) {
  const int fd = memfd_create("eqtail-fake", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // The write leaves the offset at the end, so without the seek the first read would return
  // nothing.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the call named is to fail for `path` ("" for a descriptor's);
// errno is then set.
bool Failing(const char* call, const std::string& path) {
  int error = 0;
  if (!g_kernel->Fails(call, path, &error)) return false;
  errno = error;
  return true;
}

// The path that the system is asked for `path` (an absolute one as the
// fake resolves it); false, with errno ENOENT, where the fake hides it.
bool Asked(const char* path, std::string* asked) {
  *asked = path[0] == '/' ? g_kernel->Resolve(path) : std::string(path);
  // An empty result means hidden, unless the caller's own path was empty, which names the
  // descriptor itself and passes through. Relative paths are never resolved.
  if (!asked->empty() || path[0] == '\0') return true;
  errno = ENOENT;
  return false;
}

int FakeOpenAt(int folder, const char* path, int flags, unsigned mode) {
  if (Failing("openat", path)) return -1;
  if (path[0] == '/') {
    // Nodes are matched by their exact path, before hiding and redirection. An empty memory file
    // stands in for the device, and its descriptor is registered so that later calls can find the
    // device through NodeAt.
    if (const dev_t device = g_kernel->NodeNamed(path); device != 0) {
      const int fd = Text("");
      if (fd >= 0) g_kernel->Opened(fd, device);
      return fd;
    }
    unsigned descriptor = 0;
    int used = 0;
    // Applies only if the path is neither hidden nor redirected, so a test can still supply its
    // own file. %n stores how many characters were read without adding to sscanf's result, and the
    // check at that position accepts "/proc/self/fdinfo/7" but rejects "/proc/self/fdinfo/7/x".
    if (g_kernel->mount_id && g_kernel->Resolve(path) == path &&
        std::sscanf(path, "/proc/self/fdinfo/%u%n", &descriptor, &used) == 1 &&
        path[used] == '\0') {
      return Text("pos:\t0\nflags:\t0100000\nmnt_id:\t" +
                  std::to_string(g_kernel->mount_id(static_cast<int>(descriptor))) + "\n");
    }
  }
  std::string asked;
  if (!Asked(path, &asked)) return -1;
  return kSystem.openat(folder, asked.c_str(), flags, mode);
}

int FakeOpenAt2(int folder, const char* path, int flags, unsigned mode,
                unsigned long long resolve) {
  if (Failing("openat2", path)) return -1;
  std::string asked;
  if (!Asked(path, &asked)) return -1;
  return kSystem.openat2(folder, asked.c_str(), flags, mode, resolve);
}

int FakeClose(int fd) {
  // Told before the real close, because afterwards the system may give the same number to another
  // file.
  g_kernel->Closed(fd);
  return kSystem.close(fd);
}

int FakeFstatAt(int folder, const char* path, struct stat* info, int flags) {
  if (Failing("fstatat", path)) return -1;
  // With an empty path, `folder` is itself the descriptor being asked about.
  const dev_t node = path[0] == '\0' ? g_kernel->NodeAt(folder) : g_kernel->NodeNamed(path);
  std::string asked;
  if (node == 0 && !Asked(path, &asked)) return -1;
  // The lookup uses the path after redirection, so StatAs must be given that form. Calls with
  // flags, such as AT_SYMLINK_NOFOLLOW, are left alone.
  if (path[0] == '/' && flags == 0) asked = g_kernel->StatsAs(asked);
  if (node != 0) {
    // Only the type, permissions and device number are filled in; every other field reads as zero.
    std::memset(info, 0, sizeof *info);
    info->st_mode = S_IFBLK | 0600;
    info->st_rdev = node;
    return 0;
  }
  return kSystem.fstatat(folder, asked.c_str(), info, flags);
}

int FakeFstatfs(int fd, struct statfs* info) {
  if (Failing("fstatfs", "")) return -1;
  const int answer = kSystem.fstatfs(fd, info);
  // The real call must succeed first; just the type is replaced, and the other fields stay real.
  if (answer == 0 && g_kernel->file_system_type) {
    info->f_type = static_cast<decltype(info->f_type)>(g_kernel->file_system_type(fd));
  }
  return answer;
}

int FakeIoctl(int fd, unsigned long request, void* argument) {
  if (Failing("ioctl", "")) return -1;
  const dev_t node = g_kernel->NodeAt(fd);
  if (request == LOOP_GET_STATUS64 && node != 0) {
    platform::posix::LoopStatus status;
    // ENXIO is also what Linux answers for a loop device with nothing attached.
    if (!g_kernel->loop_status || !g_kernel->loop_status(node, &status)) {
      errno = ENXIO;
      return -1;
    }
    auto* info = static_cast<loop_info64*>(argument);
    std::memset(info, 0, sizeof *info);
    // The low 8 bits of the minor stay at the bottom, the major starts at bit 8 and the rest of
    // the minor moves up 12 bits. Major 8, minor 300 (0x12c) becomes 0x2c | 0x800 | 0x100000 =
    // 0x10082c.
    const dev_t device = status.backing_device;
    // As the kernel encodes it for user space (huge_encode_dev).
    info->lo_device = (minor(device) & 0xff) | (major(device) << 8) |
                      (static_cast<std::uint64_t>(minor(device) & ~0xffu) << 12);
    info->lo_inode = status.backing_inode;
    const dev_t node = status.backing_rdevice;
    info->lo_rdevice = (minor(node) & 0xff) | (major(node) << 8) |
                       (static_cast<std::uint64_t>(minor(node) & ~0xffu) << 12);
    info->lo_offset = status.offset;
    info->lo_sizelimit = status.size_limit;
    return 0;
  }
  if (request == kGetSysfsPath && g_kernel->sysfs_path) {
    const std::string path = g_kernel->sysfs_path(fd);
    auto* answer = static_cast<platform::posix::storage::SysfsPath*>(argument);
    // The path must be shorter than `name`. No terminator is written, so the reader has to rely on
    // `length`.
    if (path.empty() || path.size() >= sizeof answer->name) {
      errno = ENOTTY;
      return -1;
    }
    answer->length = static_cast<unsigned char>(path.size());
    std::memcpy(answer->name, path.data(), path.size());
    return 0;
  }
  if (request == BTRFS_IOC_FS_INFO && g_kernel->btrfs_fsid) {
    auto* info = static_cast<btrfs_ioctl_fs_info_args*>(argument);
    // The callback writes the identifier straight into the caller's struct; no other field is
    // touched.
    if (!g_kernel->btrfs_fsid(fd, info->fsid)) {
      errno = ENOTTY;
      return -1;
    }
    return 0;
  }
  return kSystem.ioctl(fd, request, argument);
}

long FakeReadLinkAt(int folder, const char* path, char* text, unsigned long size) {
  if (Failing("readlinkat", path)) return -1;
  std::string asked;
  if (!Asked(path, &asked)) return -1;
  // Only the link's own path is redirected; the target text comes back as stored.
  return kSystem.readlinkat(folder, asked.c_str(), text, size);
}

int FakeUnlinkAt(int folder, const char* path, int flags) {
  if (Failing("unlinkat", path)) return -1;
  // The path is passed on unchanged: Hide and Redirect have no effect on removal.
  return kSystem.unlinkat(folder, path, flags);
}

int FakeFtruncate(int fd, off_t length) {
  if (Failing("ftruncate", "")) return -1;
  return kSystem.ftruncate(fd, length);
}

int FakeFlock(int fd, int operation) {
  if (Failing("flock", "")) return -1;
  return kSystem.flock(fd, operation);
}

}  // namespace

FakeKernel::FakeKernel() {
  // Must be set before the table is installed, since the fakes use it without a null check.
  g_kernel = this;
  SystemCalls calls = kSystem;
  calls.openat = &FakeOpenAt;
  calls.openat2 = &FakeOpenAt2;
  calls.close = &FakeClose;
  calls.fstatat = &FakeFstatAt;
  calls.fstatfs = &FakeFstatfs;
  calls.ioctl = &FakeIoctl;
  calls.readlinkat = &FakeReadLinkAt;
  calls.unlinkat = &FakeUnlinkAt;
  calls.ftruncate = &FakeFtruncate;
  calls.flock = &FakeFlock;
  previous_ = SetSystemCalls(calls);
}

FakeKernel::~FakeKernel() {
  // The earlier table returns first, so that no call through it can reach a fake once g_kernel is
  // null.
  SetSystemCalls(previous_);
  for (const auto& [fd, device] : open_nodes_) close(fd);
  g_kernel = nullptr;
}

void FakeKernel::Redirect(const std::string& prefix, const std::string& folder) {
  redirects_.emplace_back(prefix, folder);
}

void FakeKernel::Hide(const std::string& prefix) {
  hidden_.push_back(prefix);
}

// A second call for the same path replaces the device. Device 0 cannot be used, as lookups return
// 0 for "no node".
void FakeKernel::Node(const std::string& path, dev_t device) {
  nodes_[path] = device;
}

void FakeKernel::StatAs(const std::string& path, const std::string& as) {
  stat_as_[path] = as;
}

std::string FakeKernel::StatsAs(const std::string& path) const {
  auto found = stat_as_.find(path);
  return found == stat_as_.end() ? path : found->second;
}

void FakeKernel::Fail(const std::string& call, int error,
                      std::function<bool(const std::string& path)> when) {
  failures_.push_back({call, error, std::move(when)});
}

// Hidden prefixes win over redirects, and among redirects the first one added wins. With "/sys"
// sent to "/tmp/t", "/sys/block" becomes "/tmp/t/block", and that result is not resolved again. A
// prefix ending in a slash needs a folder ending in one too, because the prefix is cut off whole.
std::string FakeKernel::Resolve(const std::string& path) const {
  for (const std::string& prefix : hidden_) {
    if (Under(path, prefix)) return "";
  }
  for (const auto& [prefix, folder] : redirects_) {
    if (Under(path, prefix)) return folder + path.substr(prefix.size());
  }
  return path;
}

// The first matching entry in order of addition decides the error, and matching does not use it
// up. An entry without a predicate fits every path, so it hides later entries for the same call.
bool FakeKernel::Fails(const char* call, const std::string& path, int* error) const {
  for (const Failure& failure : failures_) {
    if (failure.call == call && (!failure.when || failure.when(path))) {
      *error = failure.error;
      return true;
    }
  }
  return false;
}

dev_t FakeKernel::NodeAt(int fd) const {
  auto found = open_nodes_.find(fd);
  return found == open_nodes_.end() ? 0 : found->second;
}

dev_t FakeKernel::NodeNamed(const std::string& path) const {
  auto found = nodes_.find(path);
  return found == nodes_.end() ? 0 : found->second;
}

}  // namespace eqtail::support
