// SPDX-License-Identifier: MIT
#include "bytes/byte_string.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "exceptions/memory.h"

namespace eqtail {
namespace {

// The first storage a string takes: room for a common line.
constexpr std::size_t kFirstCapacity = 64;
// A string that grows to this capacity or past it takes pages of its own,
// whose first touch costs fewer faults, and it grows by remapping them.
constexpr std::size_t kPagedCapacity = std::size_t{4} << 20;

// Where a string's storage of `capacity` bytes lies: in pages of its own,
// or in the heap.
constexpr bool InPages(std::size_t capacity) {
  return capacity >= kPagedCapacity;
}

}  // namespace

ByteString::~ByteString() {
  Release();
}

void ByteString::Release() {
  if (InPages(capacity_)) {
    FreePages(data_, capacity_);
  } else {
    FreeMem(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void ByteString::Grow(std::size_t extra) {
  constexpr std::size_t kLargest = static_cast<std::size_t>(PTRDIFF_MAX);
  if (extra > kLargest - size_) throw std::length_error("byte string too long");
  std::size_t needed = size_ + extra;
  std::size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
  while (capacity < needed) capacity = capacity <= kLargest / 2 ? capacity * 2 : needed;
  if (!InPages(capacity)) {
    data_ = static_cast<char*>(ReallocMem(data_, capacity));
  } else if (InPages(capacity_)) {
    data_ = static_cast<char*>(ReallocPages(data_, capacity_, capacity));
  } else {
    char* paged = static_cast<char*>(GetPages(capacity));
    if (size_ > 0) std::memcpy(paged, data_, size_);
    FreeMem(data_);
    data_ = paged;
  }
  capacity_ = capacity;
}

}  // namespace eqtail
