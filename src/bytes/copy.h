// SPDX-License-Identifier: MIT
// The copies that lines, values and output buffers are made with.
#pragma once

#include <cstddef>
#include <cstring>

namespace eqtail {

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
