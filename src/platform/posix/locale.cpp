// SPDX-License-Identifier: MIT
#include "platform/posix/locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace eqtail::platform::posix {
namespace {

struct LanguageRow {
  const char* code;
  std::uint32_t primary;
};

// ISO 639 language codes and their Windows primary language identifiers.
constexpr LanguageRow kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D},
    {"th", 0x1E}, {"tr", 0x1F},
};
// Languages the table lacks: the invariant language, which is not Western.
constexpr std::uint32_t kOtherLanguage = 0x7F;
constexpr std::uint32_t kSublangDefault = 0x01;

struct CodePageRow {
  const char* codeset;
  std::uint32_t code_page;
};

constexpr CodePageRow kCodePages[] = {
    {"SHIFT_JIS", 932},
    {"SHIFT-JIS", 932},
    {"SJIS", 932},
    {"WINDOWS-31J", 932},
    {"CP932", 932},
    {"GBK", 936},
    {"GB2312", 936},
    {"CP936", 936},
    {"CP949", 949},
    {"UHC", 949},
    {"EUC-KR", 949},
    {"BIG5", 950},
    {"BIG5-HKSCS", 950},
    {"CP950", 950},
    {"UTF-8", 65001},
    {"ISO-8859-1", 28591},
    {"ANSI_X3.4-1968", 20127},
};
// Every other codeset: a single-byte code page.
constexpr std::uint32_t kWesternCodePage = 1252;

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The locale name the environment gives for character handling: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty, as setlocale
// takes them (POSIX, XBD 8.2); "C" where none is.
const char* EnvironmentLocaleName() {
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* variable : kVariables) {
    const char* name = std::getenv(variable);
    if (name != nullptr && name[0] != '\0') return name;
  }
  return "C";
}

// True for a name whose code page is known without loading the locale:
// C and POSIX (ASCII), and any name whose codeset is UTF-8, which has no
// double-byte characters wherever it is installed or not.
bool NamesAPlainLocale(const char* name) {
  if (SameText(name, "C") || SameText(name, "POSIX")) return true;
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  char codeset[8] = {};
  std::size_t length = 0;
  for (const char* at = dot + 1; *at != '\0' && *at != '@'; ++at) {
    if (*at == '-') continue;
    if (length == sizeof codeset - 1) return false;
    codeset[length++] = *at;
  }
  return SameText(codeset, "UTF8");
}

// The user's locale for character handling (LC_ALL, LC_CTYPE, LANG): its
// name, and whether it was loaded. A name that tells its code page by
// itself is not loaded (loading costs a dozen system calls for the start
// of every run); nl_langinfo then still answers for the C locale, so only
// a loaded locale may be asked.
struct UserLocale {
  const char* name;
  bool loaded;
};

UserLocale FindUserLocale() {
  const char* name = EnvironmentLocaleName();
  if (NamesAPlainLocale(name)) return {name, false};
  name = std::setlocale(LC_CTYPE, "");
  return {name != nullptr ? name : "C", name != nullptr};
}

}  // namespace

std::uint32_t UserLocaleIdentifier() {
  const char* name = FindUserLocale().name;
  if (SameText(name, "C") || SameText(name, "POSIX") || (name[0] == 'C' && name[1] == '.')) {
    return 0;
  }
  char language[4] = {};
  int length = 0;
  while (length < 3 && name[length] >= 'a' && name[length] <= 'z') {
    language[length] = name[length];
    ++length;
  }
  std::uint32_t primary = kOtherLanguage;
  for (const LanguageRow& row : kLanguages) {
    if (std::strcmp(language, row.code) == 0) primary = row.primary;
  }
  return (kSublangDefault << 10) | primary;
}

std::uint32_t UserCodePage() {
  const UserLocale locale = FindUserLocale();
  if (!locale.loaded) {
    const char* name = locale.name;
    return SameText(name, "C") || SameText(name, "POSIX") ? 20127 : 65001;
  }
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return kWesternCodePage;
  for (const CodePageRow& row : kCodePages) {
    if (SameText(codeset, row.codeset)) return row.code_page;
  }
  return kWesternCodePage;
}

bool LeadByteRanges(std::uint32_t code_page, std::uint8_t (&ranges)[kLeadByteFieldSize]) {
  std::memset(ranges, 0, sizeof ranges);
  if (code_page == 0) code_page = UserCodePage();
  switch (code_page) {
    case 932:
      ranges[0] = 0x81, ranges[1] = 0x9F, ranges[2] = 0xE0, ranges[3] = 0xFC;
      return true;
    case 936:
    case 949:
    case 950:
      ranges[0] = 0x81, ranges[1] = 0xFE;
      return true;
    default:
      for (const CodePageRow& row : kCodePages) {
        if (row.code_page == code_page) return true;
      }
      return code_page == kWesternCodePage;
  }
}

}  // namespace eqtail::platform::posix
