// SPDX-License-Identifier: MIT
// Preconditions are checked in builds without NDEBUG: one that does not
// hold stops the program with where it failed.
#include <gtest/gtest.h>

#include "run/value.h"
#include "textfile/text_file.h"

namespace eqtail {
namespace {

#ifdef NDEBUG
TEST(Assertion, IsCompiledOutOfThisBuild) {
  GTEST_SKIP() << "preconditions are checked in builds without NDEBUG (Debug, sanitizers)";
}
#else
// A line's value starts at most at its end: a position past it would
// hand out bytes that are not the line's.
TEST(AssertionDeathTest, AValuePastTheEndOfItsLineStopsTheProgram) {
  EXPECT_EQ(TailAfter("k=", 2), "");
  EXPECT_DEATH(TailAfter("k=", 3), "precondition failed: position <= line.size\\(\\)");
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
