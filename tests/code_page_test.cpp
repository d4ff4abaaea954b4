// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/code_page.h"
#include "support/fake_platform.h"
#include "support/lead_bytes.h"

namespace eqtail {
namespace {

using std::string_literals::operator""s;
using support::DoubleByteGuard;

TEST(IsTrailByte, CountsTheRunOfLeadBytesBeforeThePosition) {
  DoubleByteGuard on(true);
  EXPECT_TRUE(IsTrailByte("\x82=", 2));
  EXPECT_FALSE(IsTrailByte("\x82\x82=", 3));
  EXPECT_TRUE(IsTrailByte("\x82\x82\x82=", 4));
  EXPECT_FALSE(IsTrailByte("A\x82==", 4));
  EXPECT_FALSE(IsTrailByte("=", 1));
  EXPECT_FALSE(IsTrailByte("\x82\0"s, 2));  // a NUL is never a trail byte
}

TEST(IsTrailByte, AlwaysFalseWithTheGuardOff) {
  DoubleByteGuard off(false);
  EXPECT_FALSE(IsTrailByte("\x82=", 2));
}

// InitLeadByteSet over faked locale answers.
struct LocaleCase {
  const char* name;
  std::uint32_t locale;
  std::uint32_t platform_id;
  bool platform_ok;
  int dbcs_enabled;
  bool code_page_ok;
  const char* code_page_text;
  bool cp_info_ok;
  std::vector<std::uint8_t> ranges;
  bool expect_flag;
  std::vector<int> expect_members;      // sampled members
  std::vector<int> expect_non_members;  // sampled non-members
  std::int64_t expect_code_page_asked;  // -1: GetCPInfo not asked
};

void PrintTo(const LocaleCase& c, std::ostream* out) {
  *out << c.name;
}

class InitLeadByteSetTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(InitLeadByteSetTest, FollowsTheLocaleAnswers) {
  const LocaleCase& c = GetParam();
  support::FakeServices system;
  system.thread_locale = c.locale;
  system.platform_id = c.platform_id;
  system.platform_id_ok = c.platform_ok;
  system.double_byte_enabled = c.dbcs_enabled;
  system.locale_code_page_ok = c.code_page_ok;
  system.locale_code_page = c.code_page_text;
  system.ansi_code_page = 936;
  system.code_page_info_ok = c.cp_info_ok;
  for (std::size_t i = 0; i < c.ranges.size(); ++i) system.lead_byte_ranges[i] = c.ranges[i];
  DoubleByteGuard reset(false);

  InitLeadByteSet();

  EXPECT_EQ(DoubleByteLocale, c.expect_flag);
  for (int b : c.expect_members) EXPECT_TRUE(LeadByteSet.contains[b]) << b;
  for (int b : c.expect_non_members) EXPECT_FALSE(LeadByteSet.contains[b]) << b;
  if (c.expect_code_page_asked < 0) {
    EXPECT_TRUE(system.code_pages_asked.empty());
  } else {
    ASSERT_EQ(system.code_pages_asked.size(), 1u);
    EXPECT_EQ(system.code_pages_asked[0], c.expect_code_page_asked);
  }
}

const std::vector<std::uint8_t> kShiftJis = {0x81, 0x9F, 0xE0, 0xFC};

// One row a case: name, locale, platform id, query ok, DBCS enabled, code
// page text ok, code page text, CP info ok, ranges, expected flag, members,
// non-members, code page asked (-1: none).
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Locales, InitLeadByteSetTest,
    ::testing::Values(
        LocaleCase{"EnglishIsWestern", 0x0409, 2, true, 0, true, "932", true, kShiftJis, false, {}, {0x81}, -1},
        LocaleCase{"LocaleZeroMeansEnglish", 0, 2, true, 0, true, "932", true, kShiftJis, false, {}, {0x81}, -1},
        LocaleCase{"LowWordZeroMeansEnglish", 0x10000, 2, true, 0, true, "932", true, kShiftJis, false, {}, {0x81}, -1},
        LocaleCase{"GermanIsWestern", 0x0407, 2, true, 0, true, "932", true, kShiftJis, false, {}, {}, -1},
        LocaleCase{"SwedishIsWestern", 0x041D, 2, true, 0, true, "932", true, kShiftJis, false, {}, {}, -1},
        LocaleCase{"IcelandicIsNotWestern", 0x040F, 2, true, 0, true, "932", true, kShiftJis, true, {0x81, 0x9F, 0xE0, 0xFC}, {0x80, 0xA0, 0xDF, 0xFD}, 932},
        LocaleCase{"JapaneseFillsTheSet", 0x0411, 2, true, 0, true, "932", true, kShiftJis, true, {0x81, 0xE0}, {0x3D, 0x41}, 932},
        LocaleCase{"NonWesternSingleBytePageLeavesFlagOff", 0x0419, 2, true, 0, true, "1251", true, {}, false, {}, {0x81}, 1251},
        LocaleCase{"CodePageTextNotANumberFallsBackToSystem", 0x0411, 2, true, 0, true, "93x", true, kShiftJis, true, {0x81}, {}, 936},
        LocaleCase{"CodePageQueryFailingFallsBackToSystem", 0x0411, 2, true, 0, false, "932", true, kShiftJis, true, {0x81}, {}, 936},
        LocaleCase{"CodePageZeroGoesUnchanged", 0x0411, 2, true, 0, true, "0", true, kShiftJis, true, {0x81}, {}, 0},
        LocaleCase{"CodePageInfoFailingLeavesSetEmpty", 0x0411, 2, true, 0, true, "932", false, kShiftJis, false, {}, {0x81}, 932},
        LocaleCase{"ZeroPairEndsTheList", 0x0411, 2, true, 0, true, "932", true, {0x81, 0x82, 0, 0, 0xE0, 0xE1}, true, {0x81, 0x82}, {0xE0, 0xE1}, 932},
        LocaleCase{"PairWithHighBelowLowIsSkipped", 0x0411, 2, true, 0, true, "932", true, {0x90, 0x85, 0xE0, 0xE1}, true, {0xE0, 0xE1}, {0x85, 0x88, 0x90}, 932},
        LocaleCase{"FullRangeAddsAll256", 0x0411, 2, true, 0, true, "932", true, {0x00, 0xFF}, true, {0x00, 0x3D, 0xFF}, {}, 932},
        LocaleCase{"NonNTUsesDbcsEnabledNotLanguage", 0x0409, 1, true, 1, true, "932", true, kShiftJis, true, {0x81}, {}, 932},
        LocaleCase{"NonNTWithDbcsDisabledStaysOff", 0x0411, 1, true, 0, true, "932", true, kShiftJis, false, {}, {0x81}, -1},
        LocaleCase{"FailedVersionQueryIsNotNT", 0x0409, 2, false, 1, true, "932", true, kShiftJis, true, {0x81}, {}, 932},
        LocaleCase{"NonNTFlagSetEvenWithEmptySet", 0x0409, 1, true, 1, true, "1252", true, {}, true, {}, {0x81}, 1252}),
    // clang-format on
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace eqtail
