// SPDX-License-Identifier: MIT
// The program's memory routines: every allocation made with new goes
// through them (see global_new_delete.cpp). A failed request throws
// std::bad_alloc, which the outermost level reports as the single
// EOutOfMemory.
#pragma once

#include <cstddef>

namespace eqtail {

// A block of `size` bytes.
void* GetMem(std::size_t size);
// The block resized to `size` bytes, its contents kept up to the smaller
// size; it may move. A large block, which the C library keeps in pages of
// its own, grows by remapping those pages: it may move, but its bytes are
// not copied. On failure the block is left as it was.
void* ReallocMem(void* block, std::size_t size);
void FreeMem(void* block);

// An address inside the memory routines: where a failed request is found.
const void* MemoryRoutinesAddress();

// Test seam: when set, every allocation first asks the hook, and fails
// when it answers false.
using AllocationHook = bool (*)(std::size_t size);
AllocationHook SetAllocationHook(AllocationHook hook);

}  // namespace eqtail
