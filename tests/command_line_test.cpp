// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

namespace eqtail {
namespace {

using Arguments = std::vector<std::string>;

// A single-byte code page: every byte is a character.
const char* NextByte(const char* character) {
  return character + 1;
}

// Shift-JIS-like steps: 0x81-0x9F and 0xE0-0xFC begin two-byte characters.
const char* NextShiftJis(const char* character) {
  // Where plain char is signed, 0x82 would be negative and fail every range test without this
  // cast.
  auto byte = static_cast<unsigned char>(*character);
  bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  // A lead byte right before the terminating NUL counts as one byte; a step of two would jump over
  // the terminator and out of the string.
  return lead && character[1] != '\0' ? character + 2 : character + 1;
}

// Outside quotes, bytes up to 0x20 separate arguments. Quotes are dropped and may open or close
// inside a word, an unclosed one runs to the end, a backslash is an ordinary character, and empty
// arguments vanish.
TEST(SplitCommandLine, ArgumentRules) {
  struct Case {
    // A std::string, so that the last case can carry a NUL among its 13 bytes and show that the
    // line ends there.
    std::string line;
    Arguments arguments;
  };
  const Case cases[] = {
      {"eqtail in out", {"eqtail", "in", "out"}},
      {"  eqtail   in  out  ", {"eqtail", "in", "out"}},
      {"", {}},
      {"eqtail", {"eqtail"}},
      {"\"C:\\Program Files\\eqtail.exe\" in out", {"C:\\Program Files\\eqtail.exe", "in", "out"}},
      {"eqtail \"\" in out", {"eqtail", "in", "out"}},
      {"eqtail in \"\"", {"eqtail", "in"}},
      {"eqtail in out \"\"", {"eqtail", "in", "out"}},
      {"eqtail \"\"\"\" in", {"eqtail", "in"}},
      {"eqtail \"my in\" \"my out\"", {"eqtail", "my in", "my out"}},
      {"eqtail pre\"two words\"post", {"eqtail", "pretwo wordspost"}},
      {"eqtail a\"b\"c\"d\"", {"eqtail", "abcd"}},
      {"eqtail \" \"", {"eqtail", " "}},
      {"eqtail\tin\tout", {"eqtail", "in", "out"}},
      {"eqtail\x01in\x1Fout\x20x", {"eqtail", "in", "out", "x"}},
      {"eqtail a\\\"b c\" d", {"eqtail", "a\\b c", "d"}},
      {"eqtail \\\\server\\share\\in out", {"eqtail", "\\\\server\\share\\in", "out"}},
      {"eqtail \"in out", {"eqtail", "in out"}},
      {"eqtail in \"", {"eqtail", "in"}},
      {"eqtail \"a\tb\"", {"eqtail", "a\tb"}},
      {std::string("eqtail in\0out", 13), {"eqtail", "in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    EXPECT_EQ(SplitCommandLine(c.line, &NextByte), c.arguments);
  }
}

TEST(SplitCommandLine, DoubleByteCharactersAreOneUnit) {
  // The second bytes here are a quote and a space.
  EXPECT_EQ(SplitCommandLine("eqtail \x82\" x", &NextShiftJis),
            (Arguments{"eqtail", "\x82\"", "x"}));
  // Stepping by single bytes, the quote is seen: it opens a stretch that never closes, so the
  // space and the x join the argument.
  EXPECT_EQ(SplitCommandLine("eqtail \x82\" x", &NextByte), (Arguments{"eqtail", "\x82 x"}));
  // The lead byte takes the space as its second byte, so nothing separates the x.
  EXPECT_EQ(SplitCommandLine("eqtail \x82 x", &NextShiftJis), (Arguments{"eqtail", "\x82 x"}));
  EXPECT_EQ(SplitCommandLine("eqtail \x82 x", &NextByte), (Arguments{"eqtail", "\x82", "x"}));
  // A lead byte at the very end stands alone.
  EXPECT_EQ(SplitCommandLine("eqtail \x82", &NextShiftJis), (Arguments{"eqtail", "\x82"}));
}

}  // namespace
}  // namespace eqtail
