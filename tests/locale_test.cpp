// SPDX-License-Identifier: MIT
// The POSIX layer's code pages: the lead-byte ranges it answers for the
// double-byte code pages are Windows' own, bound for bound.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/locale.h"

namespace eqtail::platform::posix {
namespace {

std::vector<std::uint8_t> Ranges(std::uint32_t code_page) {
  std::uint8_t ranges[kLeadByteFieldSize];
  EXPECT_TRUE(LeadByteRanges(code_page, ranges)) << code_page;
  return {ranges, ranges + kLeadByteFieldSize};
}

TEST(LeadByteRanges, DoubleByteCodePagesHaveTheirWindowsRanges) {
  const struct {
    std::uint32_t code_page;
    std::vector<std::uint8_t> ranges;
  } rows[] = {
      {932, {0x81, 0x9F, 0xE0, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0}},  // Shift JIS
      {936, {0x81, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // GBK
      {949, {0x81, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // Unified Hangul
      {950, {0x81, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},        // Big5
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Ranges(row.code_page), row.ranges) << row.code_page;
  }
}

TEST(LeadByteRanges, SingleByteCodePagesHaveNoneAndUnknownOnesFail) {
  const std::vector<std::uint8_t> none(kLeadByteFieldSize, 0);
  for (std::uint32_t code_page : {1252u, 20127u, 28591u, 65001u}) {
    EXPECT_EQ(Ranges(code_page), none) << code_page;
  }
  std::uint8_t ranges[kLeadByteFieldSize];
  EXPECT_FALSE(LeadByteRanges(12345, ranges));
}

// A locale whose name tells its code page (C, POSIX, any UTF-8 one) is
// not loaded; the first of LC_ALL, LC_CTYPE and LANG that is set and not
// empty names it, as for setlocale.
TEST(UserCodePage, PlainLocalesAreKnownByTheirNamesAlone) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    std::uint32_t code_page;
  };
  const Case cases[] = {
      {"C", "", "", 20127},           {"POSIX", "ja_JP.SJIS", "", 20127},
      {"C.UTF-8", "", "", 65001},     {"", "ja_JP.utf8@x", "zh_CN.GBK", 65001},
      {"", "", "en_US.Utf-8", 65001}, {"", "", "", 20127},
  };
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all) + "|" + c.ctype + "|" + c.lang);
    setenv("LC_ALL", c.all, 1);
    setenv("LC_CTYPE", c.ctype, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(UserCodePage(), c.code_page);
    EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), before) << "loaded";
  }
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
}

}  // namespace
}  // namespace eqtail::platform::posix
