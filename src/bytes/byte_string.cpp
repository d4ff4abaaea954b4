// SPDX-License-Identifier: MIT
#include "bytes/byte_string.h"

#include <cstdint>
#include <stdexcept>

#include "exceptions/memory.h"

namespace eqtail {
namespace {

// The first storage a string takes: room for a common line.
constexpr std::size_t kFirstCapacity = 64;

}  // namespace

ByteString::~ByteString() {
  Release();
}

void ByteString::Release() {
  FreeMem(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void ByteString::Grow(std::size_t extra) {
  constexpr std::size_t kLargest = static_cast<std::size_t>(PTRDIFF_MAX) - kShortMove;
  if (extra > kLargest - size_) throw std::length_error("byte string too long");
  std::size_t needed = size_ + extra;
  std::size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
  while (capacity < needed) capacity = capacity <= kLargest / 2 ? capacity * 2 : needed;
  data_ = static_cast<char*>(ReallocMem(data_, capacity + kShortMove));
  capacity_ = capacity;
}

}  // namespace eqtail
