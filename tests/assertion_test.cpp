// SPDX-License-Identifier: MIT
// Preconditions are checked in builds without NDEBUG: one that does not
// hold stops the program with where it failed.
#include <gtest/gtest.h>

#include "platform/posix/storage/layers.h"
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

// The platform layer checks its own: a storage key names a range of bytes,
// and one whose end comes before its start names none.
TEST(AssertionDeathTest, AStorageKeyOfNoRangeStopsTheProgram) {
  using platform::posix::Storage;
  using platform::posix::StorageKey;
  Storage storage = {};
  const platform::posix::storage::Walk walk = {&storage, false, 0};
  EXPECT_DEATH(platform::posix::storage::Add(walk, {StorageKey::Kind::kFile, false, 1, 2, 10, 5}),
               "precondition failed: key.begin <= key.end");
}
#endif

}  // namespace
}  // namespace eqtail
