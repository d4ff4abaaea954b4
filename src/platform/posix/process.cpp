// SPDX-License-Identifier: MIT
#include "platform/posix/process.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/error_map.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {
namespace {

// The standard descriptors (0, 1, 2) that were closed when the process
// started. Each gets a stand-in so that no file the program opens takes its
// place, and still counts as missing: a report meant for a closed standard
// error must not land in whatever holds descriptor 2. The stand-in is an
// unconnected socket or, where sockets are refused, an eventfd: no path can
// open either again, so /dev/stdout and /proc/self/fd/1 fail as they would
// with the descriptor closed, instead of reaching a file that swallows what
// is written to it. Where neither can be made, /dev/null stands in, and the
// program refuses to open it by any path (IsStandIn).
bool g_standard_closed[3] = {};
struct StandIn {
  dev_t device;
  ino_t inode;
};
StandIn g_stand_ins[3];
int g_stand_in_count = 0;

bool DescriptorOpen(int fd) {
  return sys::Fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int MakeStandIn() {
  int filler = Calls().socket(AF_UNIX, SOCK_STREAM, 0);
  if (filler < 0) filler = Calls().eventfd(0, 0);
  if (filler < 0) filler = sys::Open("/dev/null", O_RDWR | O_NOCTTY);
  return filler;
}

// Puts a stand-in at descriptor `fd`, the lowest free one: socket(),
// eventfd() and open() take the lowest (POSIX, "Allocation of File
// Descriptors" in XBD 3; open(2)), and those below it are open by now.
void FillWithStandIn(int fd) {
  int filler = MakeStandIn();
  if (filler < 0) return;
  struct stat info;
  if (sys::FStat(filler, &info)) g_stand_ins[g_stand_in_count++] = {info.st_dev, info.st_ino};
  if (filler != fd) sys::Close(filler);
}

void FillClosedStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (DescriptorOpen(fd)) continue;
    g_standard_closed[fd] = true;
    FillWithStandIn(fd);
  }
}

void IgnoreSignal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Calls().sigaction(signal_number, &ignore, nullptr);
}

struct ModuleSearch {
  std::uintptr_t address;
  const char* name;
  std::uintptr_t start;
  bool found;
};

int FindModule(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  bool holds = false;
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (begin < lowest) lowest = begin;
    if (search->address >= begin && search->address < begin + header.p_memsz) holds = true;
  }
  if (!holds) return 0;
  search->name = info->dlpi_name;
  search->start = lowest & ~static_cast<std::uintptr_t>(getpagesize() - 1);
  search->found = true;
  return 1;
}

void CopyPath(const char* source, char* path, std::size_t size) {
  std::size_t length = std::strlen(source);
  if (length >= size) length = size - 1;
  std::memcpy(path, source, length);
  path[length] = '\0';
}

}  // namespace

void StartProcess() {
  FillClosedStandardDescriptors();
  // A write to a pipe whose reader has gone, or past the file-size limit,
  // must fail like any other write (and be reported), not kill the process
  // silently.
  IgnoreSignal(SIGPIPE);
  IgnoreSignal(SIGXFSZ);
}

bool NamesStandIn(const char* path) {
  struct stat info;
  return g_stand_in_count != 0 && sys::Stat(path, &info) && IsStandIn(info);
}

bool IsStandIn(const struct stat& info) {
  for (int i = 0; i < g_stand_in_count; ++i) {
    if (g_stand_ins[i].device == info.st_dev && g_stand_ins[i].inode == info.st_ino) return true;
  }
  return false;
}

bool ClosedAtStart(int fd) {
  return fd >= 0 && fd < 3 && g_standard_closed[fd];
}

Handle StandardHandle(int fd) {
  if (g_standard_closed[fd] || !DescriptorOpen(fd)) {
    SetLastErrno(EBADF);
    return kInvalidHandle;
  }
  return fd;
}

bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start) {
  ModuleSearch search = {reinterpret_cast<std::uintptr_t>(address), nullptr, 0, false};
  dl_iterate_phdr(FindModule, &search);
  if (!search.found) return false;
  if (search.name == nullptr || search.name[0] == '\0') {
    if (ExecutablePath(path, size) == 0) return false;
  } else {
    CopyPath(search.name, path, size);
  }
  *start = search.start;
  return true;
}

std::size_t ExecutablePath(char* path, std::size_t size) {
  if (size == 0) return 0;
  ssize_t length = sys::ReadLink("/proc/self/exe", path, size - 1);
  if (length < 0) {
    // Without /proc, or where it cannot resolve the link (an emulator, once
    // the file is gone): the path the program was started by.
    // getauxval answers an address as an integer, which is all it has.
    const char* started_by =
        reinterpret_cast<const char*>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
    if (started_by == nullptr) started_by = "";
    CopyPath(started_by, path, size);
    return std::strlen(path);
  }
  path[length] = '\0';
  // Once the program file is removed (replaced by an upgrade, say), the
  // system adds this to the name; a file of that very name keeps it.
  constexpr char kRemoved[] = " (deleted)";
  constexpr ssize_t kRemovedLength = sizeof kRemoved - 1;
  struct stat info;
  if (length > kRemovedLength &&
      std::memcmp(path + length - kRemovedLength, kRemoved, kRemovedLength) == 0 &&
      !sys::Stat(path, &info)) {
    length -= kRemovedLength;
    path[length] = '\0';
  }
  return static_cast<std::size_t>(length);
}

}  // namespace eqtail::platform::posix
