// SPDX-License-Identifier: MIT
// The global operator new and delete, replaced: every allocation of the
// program, the C++ library's included, goes through the memory routines,
// so that a failed request is the program's own (and tests can fail it).
#include <cstddef>

#include "exceptions/memory.h"

void* operator new(std::size_t size) {
  return eqtail::GetMem(size);
}
void* operator new[](std::size_t size) {
  return eqtail::GetMem(size);
}
void operator delete(void* block) noexcept {
  eqtail::FreeMem(block);
}
void operator delete[](void* block) noexcept {
  eqtail::FreeMem(block);
}
void operator delete(void* block, std::size_t) noexcept {
  eqtail::FreeMem(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  eqtail::FreeMem(block);
}
