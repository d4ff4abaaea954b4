// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bytes/copy.h"

namespace eqtail {
namespace {

// Copies each size from 0 to 80 to eight target offsets and compares the whole target, so a missed
// byte and a stray write both show.
TEST(CopyBytes, CopiesExactlyTheBytesAskedForAtEverySize) {
  for (std::size_t size = 0; size <= 80; ++size) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      // With 32 spare bytes, even offset 7 leaves 25 filler bytes after the copy.
      std::vector<unsigned char> from(size + 16), to(size + 32, '#');
      for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
      CopyBytes(to.data() + offset, from.data(), size);
      for (std::size_t i = 0; i < to.size(); ++i) {
        bool inside = i >= offset && i < offset + size;
        ASSERT_EQ(to[i], inside ? from[i - offset] : '#') << "size " << size << ", byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace eqtail
