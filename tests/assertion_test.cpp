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

// An output buffer goes to the system a block at a time: a fill past a
// block would hand over a longer write, against the channel's block size.
TEST(AssertionDeathTest, AnOutputBufferPastABlockStopsTheProgram) {
  TTextFile file;
  file.position = TTextFile::kBufferSize + 1;
  EXPECT_DEATH(detail::WriteBuffer(file), "precondition failed: file.position <= kBlock");
}
#endif

}  // namespace
}  // namespace eqtail
