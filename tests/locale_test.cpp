// SPDX-License-Identifier: MIT
// The POSIX layer's code pages: the lead-byte ranges it answers for the
// double-byte code pages are Windows' own, bound for bound.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace eqtail::platform::posix
