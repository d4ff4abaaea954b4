// SPDX-License-Identifier: MIT
// Preconditions are checked in builds without NDEBUG: one that does not
// hold stops the program with where it failed.
#include <gtest/gtest.h>

#include "bytes/copy.h"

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
#endif

}  // namespace
}  // namespace eqtail
