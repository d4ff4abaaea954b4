// SPDX-License-Identifier: MIT
#include "platform/posix/process.h"

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/error_map.h"

namespace eqtail::platform::posix {
namespace {

// The standard descriptors (0, 1, 2) that were closed when the process
// started. They are filled with /dev/null so that no file the program opens
// takes their place, and still count as missing: a report meant for a closed
// standard error must not land in whatever holds descriptor 2.
bool g_standard_closed[3] = {};

bool DescriptorOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

void FillClosedStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (DescriptorOpen(fd)) continue;
    g_standard_closed[fd] = true;
    // open() takes the lowest free descriptor, which is this one: those
    // below it are open by now.
    int filler = open("/dev/null", O_RDWR | O_NOCTTY);
    if (filler >= 0 && filler != fd) close(filler);
  }
}

void IgnoreSignal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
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
  ssize_t length = readlink("/proc/self/exe", path, size - 1);
  if (length < 0) length = 0;
  path[length] = '\0';
  return static_cast<std::size_t>(length);
}

}  // namespace eqtail::platform::posix
