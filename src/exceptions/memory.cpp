// SPDX-License-Identifier: MIT
#include "exceptions/memory.h"

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace eqtail {
namespace {

AllocationHook g_hook = nullptr;

void Ask(std::size_t size) {
  if (g_hook != nullptr && !g_hook(size)) throw std::bad_alloc();
}

}  // namespace

void* GetMem(std::size_t size) {
  if (size == 0) size = 1;
  Ask(size);
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* ReallocMem(void* block, std::size_t size) {
  if (size == 0) size = 1;
  Ask(size);
  void* moved = std::realloc(block, size);
  if (moved == nullptr) throw std::bad_alloc();
  return moved;
}

void FreeMem(void* block) {
  std::free(block);
}

#if defined(__SANITIZE_ADDRESS__)
#define EQTAIL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EQTAIL_ADDRESS_SANITIZED 1
#endif
#endif

#if defined(EQTAIL_ADDRESS_SANITIZED)
// Under AddressSanitizer a large block stays in its heap as well: it checks
// the bytes around every block it hands out, and it sets the limits that
// the tests of a failed request run under.
void* GetPages(std::size_t size) {
  return GetMem(size);
}

void* ReallocPages(void* block, std::size_t, std::size_t new_size) {
  return ReallocMem(block, new_size);
}

void FreePages(void* block, std::size_t) {
  FreeMem(block);
}
#else
void* GetPages(std::size_t size) {
  Ask(size);
  void* block = platform::MapPages(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* ReallocPages(void* block, std::size_t size, std::size_t new_size) {
  Ask(new_size);
  void* moved = platform::RemapPages(block, size, new_size);
  if (moved == nullptr) throw std::bad_alloc();
  return moved;
}

void FreePages(void* block, std::size_t size) {
  platform::UnmapPages(block, size);
}
#endif

const void* MemoryRoutinesAddress() {
  return reinterpret_cast<const void*>(&GetMem);
}

AllocationHook SetAllocationHook(AllocationHook hook) {
  AllocationHook previous = g_hook;
  g_hook = hook;
  return previous;
}

}  // namespace eqtail
