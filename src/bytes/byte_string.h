// SPDX-License-Identifier: MIT
// The byte string: a counted sequence of bytes, any value NUL included, that
// keeps its storage when it is overwritten, so a string that has grown costs
// no allocation for the lines that follow.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace eqtail {

class ByteString {
 public:
  ByteString() = default;
  ByteString(const ByteString&) = delete;
  ByteString& operator=(const ByteString&) = delete;
  ~ByteString();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a string is its bytes

  void Clear() { size_ = 0; }
  void Assign(const void* bytes, std::size_t count) {
    size_ = 0;
    Append(bytes, count);
  }
  // A failed memory request raises std::bad_alloc (std::length_error for a
  // size beyond what can be addressed); the string is then unchanged.
  void Append(const void* bytes, std::size_t count) {
    if (count == 0) return;  // a string with no storage yet has no pointer to copy to
    if (count > capacity_ - size_) Grow(count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
  }
  // Gives the storage back: the string is empty, with no capacity.
  void Release();

 private:
  void Grow(std::size_t extra);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace eqtail
