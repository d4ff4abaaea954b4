// The program's memory routines: every allocation of the program goes
// through them. A failed request throws std::bad_alloc, which the outermost
// level reports as the single EOutOfMemory.
#pragma once

#include <cstddef>

namespace eqtail {

// An address inside the memory routines: where a failed request is found.
const void* MemoryRoutinesAddress();

// Test seam: when set, every allocation first asks the hook, and fails
// when it answers false.
using AllocationHook = bool (*)(std::size_t size);
AllocationHook SetAllocationHook(AllocationHook hook);

}  // namespace eqtail
