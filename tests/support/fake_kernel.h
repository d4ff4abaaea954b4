// SPDX-License-Identifier: MIT
// A kernel of the test's own, built on the POSIX layer's table of system
// calls (platform/posix/system_calls.h): the machine it describes is data
// (where sysfs and procfs lie, which of them are missing, device nodes,
// the loop driver's and btrfs's answers, file system types, mount ids,
// calls that fail), and every call it is not told about goes to the
// system. One is in use at a time; it puts the table back when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/storage.h"
#include "platform/posix/system_calls.h"

namespace eqtail::support {

class FakeKernel {
 public:
  FakeKernel();
  ~FakeKernel();
  FakeKernel(const FakeKernel&) = delete;
  FakeKernel& operator=(const FakeKernel&) = delete;

  // Absolute paths under `prefix` (a whole path, or a folder's) are
  // answered from `folder` instead: "/sys/dev/block" from a tree of the
  // test's, "/proc/self/mountinfo" from a file of its own.
  void Redirect(const std::string& prefix, const std::string& folder);
  // Absolute paths under `prefix` are missing (ENOENT): no /proc, no /sys.
  void Hide(const std::string& prefix);
  // A block device node at `path`, of device number `device`: it opens,
  // and stats as that device.
  void Node(const std::string& path, dev_t device);
  // The absolute `path` stats (following links) as `as` does, as an
  // overlay's folder reports its topmost layer's inode number.
  void StatAs(const std::string& path, const std::string& as);
  // The call named (a member of SystemCalls, such as "openat") fails with
  // `error` where `when` (given the path, or "" for a call on a
  // descriptor) says so; always where `when` is empty.
  void Fail(const std::string& call, int error,
            std::function<bool(const std::string& path)> when = {});

  // LOOP_GET_STATUS64's answer for a node of Node's, by its device; false:
  // no loop device the driver answers for (and so where it is unset).
  std::function<bool(dev_t device, platform::posix::LoopStatus* status)> loop_status;
  // BTRFS_IOC_FS_INFO's fsid for the file open at a descriptor; false: the
  // ioctl fails. Unset: the system's.
  std::function<bool(int fd, unsigned char fsid[16])> btrfs_fsid;
  // statfs's f_type for the file open at a descriptor; unset: the
  // system's.
  std::function<std::uint32_t(int fd)> file_system_type;
  // The mnt_id that /proc/self/fdinfo/<fd> shows; unset: the system's.
  std::function<int(int fd)> mount_id;
  // FS_IOC_GETFSSYSFSPATH's answer ("ext4/vda") for the file open at a
  // descriptor; "" where the ioctl fails. Unset: the system's.
  std::function<std::string(int fd)> sysfs_path;

  // What the fake does with a path: the path the system is asked, or ""
  // where the path is missing.
  std::string Resolve(const std::string& path) const;
  bool Fails(const char* call, const std::string& path, int* error) const;
  // The device of a node opened at `fd`, or 0.
  dev_t NodeAt(int fd) const;
  void Opened(int fd, dev_t device) { open_nodes_[fd] = device; }
  void Closed(int fd) { open_nodes_.erase(fd); }
  dev_t NodeNamed(const std::string& path) const;
  // The path whose stat `path` answers with: `path` unless StatAs says.
  std::string StatsAs(const std::string& path) const;

 private:
  struct Failure {
    std::string call;
    int error;
    std::function<bool(const std::string&)> when;
  };
  std::vector<std::pair<std::string, std::string>> redirects_;
  std::vector<std::string> hidden_;
  std::map<std::string, dev_t> nodes_;
  std::map<std::string, std::string> stat_as_;
  std::map<int, dev_t> open_nodes_;
  std::vector<Failure> failures_;
  platform::posix::SystemCalls previous_;
};

}  // namespace eqtail::support
