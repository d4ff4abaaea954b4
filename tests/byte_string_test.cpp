// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "bytes/byte_string.h"
#include "exceptions/memory.h"

namespace eqtail {
namespace {

using std::string_literals::operator""s;

int g_allocations = 0;
bool CountAllocation(std::size_t) {
  ++g_allocations;
  return true;
}

TEST(ByteString, HoldsAnyBytesAndKeepsItsStorageWhenOverwritten) {
  ByteString text;
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.view(), "");
  text.Assign("k=v\0w", 5);
  EXPECT_EQ(text.view(), "k=v\0w"s);
  text.Append("\xFF", 1);
  EXPECT_EQ(text.view(), "k=v\0w\xFF"s);

  const std::string long_text(1000, 'x');
  text.Assign(long_text.data(), long_text.size());
  EXPECT_EQ(text.view(), long_text);

  // Once grown, shorter and equal contents cost no allocation.
  g_allocations = 0;
  AllocationHook previous = SetAllocationHook(&CountAllocation);
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{17}, std::size_t{1000}}) {
    text.Assign(long_text.data(), size);
    EXPECT_EQ(text.size(), size);
  }
  text.Clear();
  SetAllocationHook(previous);
  EXPECT_EQ(g_allocations, 0);
  EXPECT_TRUE(text.empty());
}

TEST(ByteString, GrowsPieceByPieceAcrossManyAppends) {
  ByteString text;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    std::string piece(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    text.Append(piece.data(), piece.size());
    expected += piece;
  }
  EXPECT_EQ(text.view(), expected);
  text.Release();
  EXPECT_TRUE(text.empty());
  text.Append("again", 5);
  EXPECT_EQ(text.view(), "again");
}

TEST(ByteString, AFailedRequestLeavesTheStringAsItWas) {
  ByteString text;
  text.Assign("kept", 4);
  const std::string long_text(100, 'x');
  // Only the string's own request (room for 104 bytes or more) fails.
  AllocationHook previous = SetAllocationHook([](std::size_t size) { return size < 104; });
  EXPECT_THROW(text.Append(long_text.data(), long_text.size()), std::bad_alloc);
  SetAllocationHook(previous);
  EXPECT_EQ(text.view(), "kept");

  // A size beyond what can be addressed (not a constant, which the compiler
  // would follow into the copy that the check keeps it from).
  volatile std::size_t huge = static_cast<std::size_t>(-1) - 2;
  EXPECT_THROW(text.Append(long_text.data(), huge), std::length_error);
  EXPECT_EQ(text.view(), "kept");
}

// Past 4 MiB a string moves into pages of its own and grows by remapping
// them: its bytes stay as they were at every step, and a step refused
// leaves the string as it was, also the step that moves it. (The checks
// compare without printing: the strings are megabytes long.)
TEST(ByteString, KeepsItsBytesAsItGrowsIntoPagesOfItsOwn) {
  ByteString text;
  std::string expected;
  std::string piece(100'000, ' ');
  for (int round = 0; expected.size() < (std::size_t{20} << 20); ++round) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      piece[i] = static_cast<char>('a' + (static_cast<std::size_t>(round) * 7 + i) % 26);
    }
    text.Append(piece.data(), piece.size());
    expected += piece;
    ASSERT_TRUE(text.view() == expected) << "after " << expected.size() << " bytes";
  }

  // Refused: the move into pages (a 2 MiB string growing past 4 MiB), then
  // a remap (an 8 MiB string growing past 8 MiB).
  for (std::size_t size : {std::size_t{2} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    ByteString growing;
    const std::string bytes(size, 'g');
    growing.Assign(bytes.data(), bytes.size());
    AllocationHook previous =
        SetAllocationHook([](std::size_t request) { return request < (std::size_t{4} << 20); });
    EXPECT_THROW(growing.Append(bytes.data(), size + 1), std::bad_alloc);
    SetAllocationHook(previous);
    EXPECT_TRUE(growing.view() == bytes);
    growing.Append(bytes.data(), size + 1);
    EXPECT_EQ(growing.size(), 2 * size + 1);
    growing.Release();
    EXPECT_TRUE(growing.empty());
  }
}

}  // namespace
}  // namespace eqtail
