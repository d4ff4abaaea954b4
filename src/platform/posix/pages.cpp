// SPDX-License-Identifier: MIT
// Large blocks in pages of their own: anonymous mappings.
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform {

void* MapPages(std::size_t size) {
  using posix::Calls;
  void* block =
      Calls().mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  // A hint: where it is refused, the pages are those of any mapping.
  Calls().madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void* RemapPages(void* block, std::size_t size, std::size_t new_size) {
  void* moved = posix::Calls().mremap(block, size, new_size, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapPages(void* block, std::size_t size) {
  posix::Calls().munmap(block, size);
}

}  // namespace eqtail::platform
