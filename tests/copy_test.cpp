// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "bytes/copy.h"

namespace eqtail {
namespace {

TEST(CopyBytes, CopiesExactlyTheBytesAskedForAtEverySize) {
  for (std::size_t size = 0; size <= 80; ++size) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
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

// The bytes land exactly; past them, only a short piece's one move writes,
// and no further than kShortMove bytes from the start.
TEST(MoveInShortPieces, LandsTheBytesAndWritesNoFurtherThanItMay) {
  for (std::size_t size = 0; size <= 80; ++size) {
    std::vector<char> from(size + kShortMove);
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>(i * 7 + 1);
    std::vector<char> to(size + 2 * kShortMove, '#');
    MoveInShortPieces(to.data(), SlackView::Over(from.data(), size));
    const std::size_t written = size < kShortMove ? kShortMove : size;
    for (std::size_t i = 0; i < to.size(); ++i) {
      if (i < size) {
        ASSERT_EQ(to[i], from[i]) << "size " << size << ", byte " << i;
      } else if (i >= written) {
        ASSERT_EQ(to[i], '#') << "size " << size << ", byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace eqtail
