// SPDX-License-Identifier: MIT
// Preconditions are checked in builds without NDEBUG: one that does not
// hold stops the program with where it failed.
#include <gtest/gtest.h>

#include "bytes/copy.h"
#include "textfile/text_file.h"

namespace eqtail {
namespace {

#ifdef NDEBUG
TEST(Assertion, IsCompiledOutOfThisBuild) {
  GTEST_SKIP() << "preconditions are checked in builds without NDEBUG (Debug, sanitizers)";
}
#else
TEST(AssertionDeathTest, ASuffixPastTheEndStopsTheProgram) {
  const char bytes[4 + kShortMove] = {};
  const SlackView view = SlackView::Over(bytes, 4);
  EXPECT_EQ(view.Suffix(4).size(), 0u);
  EXPECT_DEATH(view.Suffix(5), "precondition failed: from <= size_");
}

// The hand-over of a full output block is asked only with a block and less
// than another in the buffer: with less, the rest it moves down would run
// past the buffer.
TEST(AssertionDeathTest, AHandOverWithoutAFullBlockStopsTheProgram) {
  TTextFile file;
  file.position = 10;
  EXPECT_DEATH(detail::HandOverFullBlock(file), "precondition failed: file.position >= kBlock");
}
#endif

}  // namespace
}  // namespace eqtail
