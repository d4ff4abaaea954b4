// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/value.h"
#include "support/lead_bytes.h"

namespace eqtail {
namespace {

using std::string_literals::operator""s;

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
    if (position != 0) {
      std::string stored = c.line + std::string(kShortMove, '#');
      SlackView line = SlackView::Over(stored.data(), c.line.size());
      EXPECT_EQ(std::string_view(TailAfter(line, position)), c.value);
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

}  // namespace
}  // namespace eqtail
