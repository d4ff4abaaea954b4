// SPDX-License-Identifier: MIT
// The global operator new and delete, replaced: every allocation made with
// new, the program's own and the C++ library's (its strings), goes through
// the memory routines, so that a failed request is the program's own (and
// tests can fail it). What the C and C++ runtimes take with malloc
// themselves (at start-up, for setlocale, for stdio, the exception
// runtime's emergency pool) does not.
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
