// SPDX-License-Identifier: MIT
#include "bytes/code_page.h"

#include <cstdint>

#include "bytes/scan.h"
#include "exceptions/assertion.h"
#include "platform/platform.h"

namespace eqtail {

TLeadByteSet LeadByteSet;
bool DoubleByteLocale = false;

namespace {

// Primary languages whose locales count as Western: bit i for identifier i.
constexpr std::uint32_t kWesternLanguages = 0x20591EC1;
constexpr std::uint32_t kDefaultLocale = 0x0409;
constexpr std::uint32_t kEnglish = 0x09;
constexpr int kCodePageTextSize = 7;

bool IsWestern(std::uint32_t primary_language) {
  return primary_language < 32 && ((kWesternLanguages >> primary_language) & 1U) != 0;
}

// Reads decimal text up to its first NUL; false when it is not a number.
bool ParseCodePage(const char* text, std::uint32_t* code_page) {
  std::uint32_t value = 0;
  if (text[0] == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*c - '0');
  }
  *code_page = value;
  return true;
}

void FillLeadByteSet(platform::Services& system, std::uint32_t locale) {
  char text[kCodePageTextSize] = {};
  std::uint32_t code_page = 0;
  if (!system.LocaleAnsiCodePage(locale, text, kCodePageTextSize) ||
      !ParseCodePage(text, &code_page)) {
    code_page = system.AnsiCodePage();
  }
  std::uint8_t ranges[platform::kLeadByteFieldSize] = {};
  if (!system.CodePageLeadBytes(code_page, ranges)) return;
  for (std::size_t i = 0; i + 1 < platform::kLeadByteFieldSize; i += 2) {
    unsigned low = ranges[i];
    unsigned high = ranges[i + 1];
    if (low == 0 && high == 0) break;
    for (unsigned b = low; b <= high; ++b) LeadByteSet.contains[b] = true;
  }
}

bool LeadByteSetIsEmpty() {
  for (bool member : LeadByteSet.contains) {
    if (member) return false;
  }
  return true;
}

}  // namespace

void InitLeadByteSet() {
  LeadByteSet = TLeadByteSet{};
  DoubleByteLocale = false;
  platform::Services& system = platform::Current();

  std::uint32_t locale = system.ThreadLocale();
  if (locale == 0) locale = kDefaultLocale;
  std::uint32_t primary = (locale & 0xFFFF) != 0 ? (locale & 0x3FF) : kEnglish;

  std::uint32_t platform_id = 0;
  if (!system.PlatformId(&platform_id)) platform_id = 0;

  if (platform_id == platform::kPlatformNT) {
    if (IsWestern(primary)) return;
    FillLeadByteSet(system, locale);
    DoubleByteLocale = !LeadByteSetIsEmpty();
  } else {
    DoubleByteLocale = system.DoubleByteEnabled() != 0;
    if (DoubleByteLocale) FillLeadByteSet(system, locale);
  }
}

bool IsTrailByte(std::string_view text, std::size_t position) {
  EQTAIL_ASSERT(position >= 1 && position <= text.size());
  if (!DoubleByteLocale) return false;
  if (text[position - 1] == '\0') return false;
  std::size_t run = 0;
  for (std::size_t i = position - 1; i >= 1; --i) {
    if (!LeadByteSet.contains[static_cast<unsigned char>(text[i - 1])]) break;
    ++run;
  }
  return run % 2 == 1;
}

std::size_t detail::FindLastCharacterGuarded(std::string_view text, char byte,
                                             std::size_t position) {
  // From one `byte` to the one before it, as fast as the scan goes; a second
  // byte is passed over together with the byte before it, which is not
  // looked at. IsTrailByte is false at position 1, so the end never
  // underflows.
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  while (IsTrailByte(text, position)) {
    EQTAIL_ASSERT(position >= 2);
    const unsigned char* last =
        scan::FindLast(begin, begin + position - 2, static_cast<unsigned char>(byte));
    if (last == nullptr) return 0;
    position = static_cast<std::size_t>(last - begin) + 1;
  }
  return position;
}

}  // namespace eqtail
