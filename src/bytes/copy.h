// SPDX-License-Identifier: MIT
// The copies that lines, values and output buffers are made with.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "exceptions/assertion.h"

namespace eqtail {

// The size of the one fixed-size move that copies a short piece of text.
inline constexpr std::size_t kShortMove = 16;

// A view of bytes whose storage goes on for at least kShortMove bytes after
// them, so that kShortMove bytes may be read from any place in the view
// without leaving the storage. Its Suffix (its last bytes) has that room
// too.
class SlackView {
 public:
  // [data, data + size + kShortMove) must lie in one readable storage.
  static constexpr SlackView Over(const char* data, std::size_t size) { return {data, size}; }

  constexpr const char* data() const { return data_; }
  constexpr std::size_t size() const { return size_; }
  constexpr operator std::string_view() const { return {data_, size_}; }  // NOLINT: a view
  // Its bytes from `from` on; `from` is at most its size.
  constexpr SlackView Suffix(std::size_t from) const {
    EQTAIL_ASSERT(from <= size_);
    return {data_ + from, size_ - from};
  }

 private:
  constexpr SlackView(const char* data, std::size_t size) : data_(data), size_(size) {}

  const char* data_;
  std::size_t size_;
};

// Copies the bytes of `from` to `to` with moves of kShortMove bytes each,
// at least one. Fewer than kShortMove bytes go in one move, which also
// copies the bytes after them, so `to` must have room for kShortMove bytes
// at the least; more go in moves of which the last ends with their last
// byte.
inline void MoveInShortPieces(void* to, SlackView from) {
  auto* d = static_cast<unsigned char*>(to);
  const char* s = from.data();
  const std::size_t size = from.size();
  std::memcpy(d, s, kShortMove);
  if (size <= kShortMove) return;
  // The last move ends with the last byte, overlapping the one before it.
  for (std::size_t done = kShortMove; done + kShortMove < size; done += kShortMove) {
    std::memcpy(d + done, s + done, kShortMove);
  }
  std::memcpy(d + size - kShortMove, s + size - kShortMove, kShortMove);
}

// Copies `count` bytes that do not overlap. Short copies, the common case for
// lines and values, take a few loads and stores of fixed size, which may
// overlap each other but never touch a byte outside either range.
inline void CopyBytes(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (count > 32) {
    std::memcpy(d, s, count);
  } else if (count >= 16) {
    std::memcpy(d, s, 16);
    std::memcpy(d + count - 16, s + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + count - 8, s + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + count - 4, s + count - 4, 4);
  } else if (count > 0) {
    d[0] = s[0];
    d[count / 2] = s[count / 2];
    d[count - 1] = s[count - 1];
  }
}

}  // namespace eqtail
