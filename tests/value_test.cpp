// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>
#include <vector>

#include "run/value.h"
#include "support/lead_bytes.h"

namespace eqtail {
namespace {

using std::string_literals::operator""s;

// Checks the search for the last '=' in a line and the cut of the value behind it. The tables go
// through ExpectSeparators, which hands the position from FindLastSeparator on to TailAfter.
// Positions count from 1 and 0 means no separator, so "a=b=c" gives 4 and "c". The table tests
// first set a DoubleByteGuard, which decides whether 0x82 claims the byte after it.
struct SeparatorCase {
  std::string line;
  std::size_t position;
  std::string value;  // unused when position is 0
};

void ExpectSeparators(const std::vector<SeparatorCase>& cases) {
  for (const SeparatorCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    std::size_t position = FindLastSeparator(c.line);
    EXPECT_EQ(position, c.position);
    // Without a separator there is no value to cut, so TailAfter is not called with 0.
    if (position != 0) {
      EXPECT_EQ(TailAfter(c.line, position), c.value);
    }
  }
}

TEST(FindLastSeparator, PlainSearchForTheLastEquals) {
  support::DoubleByteGuard off(false);
  ExpectSeparators({
      {"", 0, ""},
      {"abc", 0, ""},
      {"=abc", 1, "abc"},
      {"key=", 4, ""},
      {"a=b=c", 4, "c"},
      {"===", 3, ""},
      {"=", 1, ""},
      {"A\0=\0B"s, 3, "\0B"s},
      {"A\0="s, 3, ""},
      {"\x82=A", 2, "A"},
  });
}

TEST(FindLastSeparator, PassesOverSecondBytesOfDoubleByteCharacters) {
  // Bytes pair up from the left: in "\x82\x82=A" the first two form one character and the '='
  // counts, while in "\x82\x82\x82=" the third byte claims it.
  support::DoubleByteGuard on(true);
  ExpectSeparators({
      {"\x82=A", 0, ""},
      {"\x82\x82=A", 3, "A"},
      {"=\x82=A", 1, "\x82=A"},
      {"\x82\x82\x82=", 0, ""},
      {"=A", 1, "A"},
      {"\x82\0="s, 3, ""},
      {"a=b=c", 4, "c"},
  });
}

TEST(FindLastSeparator, GuardOnWithEmptySetIsThePlainSearch) {
  support::DoubleByteGuard on_but_empty(true, false);
  ExpectSeparators({{"\x82=A", 2, "A"}});
}

TEST(FindLastSeparator, PositionsPastFourGiBKeepTheirWidth) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "a 32-bit build holds no line of 4 GiB";
  // A line of 4 GiB and a few bytes, ending in "=v". Pages of an anonymous
  // mapping that are never touched cost no memory, and the search reads
  // the line from its end.
  const std::size_t length = (std::size_t{1} << 32) + 3;
  const std::size_t mapped = length;
  void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) GTEST_SKIP() << "no 4 GiB of address space to be had here";
  char* bytes = static_cast<char*>(memory);
  bytes[length - 2] = '=';
  bytes[length - 1] = 'v';
  const std::string_view line(bytes, length);
  std::size_t position = FindLastSeparator(line);
  // The '=' has index 2^32 + 1, so its position is 2^32 + 2; cut to 32 bits it would come back as
  // 2.
  EXPECT_EQ(position, length - 1);
  EXPECT_EQ(TailAfter(line, position), "v");
  munmap(memory, mapped);
}

}  // namespace
}  // namespace eqtail
