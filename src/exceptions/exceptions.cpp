// SPDX-License-Identifier: MIT
#include "exceptions/exceptions.h"

#include <cstring>

#include "exceptions/memory.h"

namespace eqtail {

// Copies up to 64 message bytes into the exception itself, adding no NUL, and holds the one shared
// EOutOfMemory.
Exception::Exception(std::string_view message, const void* failure_address)
    : length_(message.size() < kMessageCapacity ? message.size() : kMessageCapacity),
      failure_address_(failure_address) {
  // An empty view may carry a null pointer, which memcpy must not get.
  if (length_ != 0) std::memcpy(message_, message.data(), length_);
}

namespace {
const EOutOfMemory g_out_of_memory("Out of memory", MemoryRoutinesAddress());
}  // namespace

const EOutOfMemory& OutOfMemory() {
  return g_out_of_memory;
}

}  // namespace eqtail
