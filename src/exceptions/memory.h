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
// size; it may move. On failure the block is left as it was.
void* ReallocMem(void* block, std::size_t size);
void FreeMem(void* block);

// A large block in pages of its own (platform::MapPages): its first touch
// takes fewer faults where the system gives huge pages, and it grows by
// remapping. The caller keeps its size. As above, a failed request throws
// std::bad_alloc and leaves the block as it was. Under AddressSanitizer,
// which checks and limits the blocks of its own heap, it is a block of
// that heap.
void* GetPages(std::size_t size);
void* ReallocPages(void* block, std::size_t size, std::size_t new_size);
void FreePages(void* block, std::size_t size);

// An address inside the memory routines: where a failed request is found.
const void* MemoryRoutinesAddress();

// Test seam: when set, every allocation first asks the hook, and fails
// when it answers false.
using AllocationHook = bool (*)(std::size_t size);
AllocationHook SetAllocationHook(AllocationHook hook);

}  // namespace eqtail
