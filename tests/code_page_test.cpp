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

// Checks how lead and trail bytes of double-byte text are told apart, in two parts. The first asks
// IsTrailByte about positions in short strings while a DoubleByteGuard is on or off. The second
// runs InitLeadByteSet once for each LocaleCase row: the test body copies the row's answers into a
// FakeServices, makes the call, then compares the globals DoubleByteLocale and LeadByteSet and the
// code pages asked for with the row's expectations.
TEST(IsTrailByte, CountsTheRunOfLeadBytesBeforeThePosition) {
  DoubleByteGuard on(true);
  // Positions count from 1, so 2 is the "=" after a single 0x82. Lead bytes pair up from the start
  // of their run: after 1 or 3 of them the last is still open and takes the "=" as its second
  // byte, while after 2 the "=" stands alone.
  EXPECT_TRUE(IsTrailByte("\x82=", 2));
  EXPECT_FALSE(IsTrailByte("\x82\x82=", 3));
  EXPECT_TRUE(IsTrailByte("\x82\x82\x82=", 4));
  // Position 4 is the second "=". The byte just before it is the first "=", no lead byte, so the
  // run is empty and the earlier 0x82 does not count.
  EXPECT_FALSE(IsTrailByte("A\x82==", 4));
  EXPECT_FALSE(IsTrailByte("=", 1));
  // The s suffix keeps the NUL inside a string of length 2; a plain literal would convert to a
  // string that ends before it.
  EXPECT_FALSE(IsTrailByte("\x82\0"s, 2));  // a NUL is never a trail byte
}

TEST(IsTrailByte, AlwaysFalseWithTheGuardOff) {
  DoubleByteGuard off(false);
  // The same string and position give true with the guard on, so only the guard makes the
  // difference.
  EXPECT_FALSE(IsTrailByte("\x82=", 2));
}

// Pairs of low and high bound, both inclusive: 0x81 to 0x9F and 0xE0 to 0xFC.
const std::vector<std::uint8_t> kShiftJis = {0x81, 0x9F, 0xE0, 0xFC};

// InitLeadByteSet over faked locale answers. A row names what differs from
// an NT system whose locale's code page is 932 with Shift JIS's ranges,
// and what it expects.
struct LocaleCase {
  // Also becomes the test's name, so it must be unique among the rows and hold only characters
  // that GoogleTest accepts there.
  const char* name;
  std::uint32_t locale;
  std::uint32_t platform_id = 2;
  // When false, the row expects the path for systems other than NT, although platform_id still
  // says 2.
  bool platform_ok = true;
  // Decides the flag off NT. The Japanese rows on NT leave it 0 and still expect the flag.
  int dbcs_enabled = 0;
  bool code_page_ok = true;
  // Must be a number as a whole: "93x" falls back to the system's code page, while "0" is passed
  // on as 0.
  const char* code_page_text = "932";
  bool cp_info_ok = true;
  std::vector<std::uint8_t> ranges = kShiftJis;
  // On NT a non-Western language is not enough: with no lead bytes found, as for 1251, the flag
  // stays off. Off NT, dbcs_enabled alone turns it on, even with an empty set.
  bool expect_flag = false;
  std::vector<int> expect_members = {};      // sampled members
  std::vector<int> expect_non_members = {};  // sampled non-members
  // Zero cannot mean "not asked", because one row expects code page 0 to be asked for.
  std::int64_t expect_code_page_asked = -1;  // -1: GetCPInfo not asked
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LocaleCase.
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
  // Differs from the default "932", so a fallback to the system's code page shows in the page
  // asked for.
  system.ansi_code_page = 936;
  system.code_page_info_ok = c.cp_info_ok;
  for (std::size_t i = 0; i < c.ranges.size(); ++i) system.lead_byte_ranges[i] = c.ranges[i];
  // Starts with the flag off, so that a row expecting it on sees the work of the call below.
  DoubleByteGuard reset(false);

  InitLeadByteSet();

  EXPECT_EQ(DoubleByteLocale, c.expect_flag);
  // The bytes are held as int, so a failure prints a number and not a raw character.
  for (int b : c.expect_members) EXPECT_TRUE(LeadByteSet.contains[b]) << b;
  for (int b : c.expect_non_members) EXPECT_FALSE(LeadByteSet.contains[b]) << b;
  if (c.expect_code_page_asked < 0) {
    EXPECT_TRUE(system.code_pages_asked.empty());
  } else {
    // Stops here on a wrong count, since the next line would index an empty list.
    ASSERT_EQ(system.code_pages_asked.size(), 1u);
    EXPECT_EQ(system.code_pages_asked[0], c.expect_code_page_asked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, InitLeadByteSetTest,
    ::testing::Values(
        LocaleCase{.name = "EnglishIsWestern", .locale = 0x0409, .expect_non_members = {0x81}},
        LocaleCase{.name = "LocaleZeroMeansEnglish", .locale = 0, .expect_non_members = {0x81}},
        LocaleCase{
            .name = "LowWordZeroMeansEnglish", .locale = 0x10000, .expect_non_members = {0x81}},
        LocaleCase{.name = "GermanIsWestern", .locale = 0x0407},
        LocaleCase{.name = "SwedishIsWestern", .locale = 0x041D},
        LocaleCase{.name = "IcelandicIsNotWestern",
                   .locale = 0x040F,
                   .expect_flag = true,
                   .expect_members = {0x81, 0x9F, 0xE0, 0xFC},
                   .expect_non_members = {0x80, 0xA0, 0xDF, 0xFD},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "JapaneseFillsTheSet",
                   .locale = 0x0411,
                   .expect_flag = true,
                   .expect_members = {0x81, 0xE0},
                   .expect_non_members = {0x3D, 0x41},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "NonWesternSingleBytePageLeavesFlagOff",
                   .locale = 0x0419,
                   .code_page_text = "1251",
                   .ranges = {},
                   .expect_non_members = {0x81},
                   .expect_code_page_asked = 1251},
        LocaleCase{.name = "CodePageTextNotANumberFallsBackToSystem",
                   .locale = 0x0411,
                   .code_page_text = "93x",
                   .expect_flag = true,
                   .expect_members = {0x81},
                   .expect_code_page_asked = 936},
        LocaleCase{.name = "CodePageQueryFailingFallsBackToSystem",
                   .locale = 0x0411,
                   .code_page_ok = false,
                   .expect_flag = true,
                   .expect_members = {0x81},
                   .expect_code_page_asked = 936},
        LocaleCase{.name = "CodePageZeroGoesUnchanged",
                   .locale = 0x0411,
                   .code_page_text = "0",
                   .expect_flag = true,
                   .expect_members = {0x81},
                   .expect_code_page_asked = 0},
        LocaleCase{.name = "CodePageInfoFailingLeavesSetEmpty",
                   .locale = 0x0411,
                   .cp_info_ok = false,
                   .expect_non_members = {0x81},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "ZeroPairEndsTheList",
                   .locale = 0x0411,
                   .ranges = {0x81, 0x82, 0, 0, 0xE0, 0xE1},
                   .expect_flag = true,
                   .expect_members = {0x81, 0x82},
                   .expect_non_members = {0xE0, 0xE1},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "PairWithHighBelowLowIsSkipped",
                   .locale = 0x0411,
                   .ranges = {0x90, 0x85, 0xE0, 0xE1},
                   .expect_flag = true,
                   .expect_members = {0xE0, 0xE1},
                   .expect_non_members = {0x85, 0x88, 0x90},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "FullRangeAddsAll256",
                   .locale = 0x0411,
                   .ranges = {0x00, 0xFF},
                   .expect_flag = true,
                   .expect_members = {0x00, 0x3D, 0xFF},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "NonNTUsesDbcsEnabledNotLanguage",
                   .locale = 0x0409,
                   .platform_id = 1,
                   .dbcs_enabled = 1,
                   .expect_flag = true,
                   .expect_members = {0x81},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "NonNTWithDbcsDisabledStaysOff",
                   .locale = 0x0411,
                   .platform_id = 1,
                   .expect_non_members = {0x81}},
        LocaleCase{.name = "FailedVersionQueryIsNotNT",
                   .locale = 0x0409,
                   .platform_ok = false,
                   .dbcs_enabled = 1,
                   .expect_flag = true,
                   .expect_members = {0x81},
                   .expect_code_page_asked = 932},
        LocaleCase{.name = "NonNTFlagSetEvenWithEmptySet",
                   .locale = 0x0409,
                   .platform_id = 1,
                   .dbcs_enabled = 1,
                   .code_page_text = "1252",
                   .ranges = {},
                   .expect_flag = true,
                   .expect_non_members = {0x81},
                   .expect_code_page_asked = 1252}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace eqtail
