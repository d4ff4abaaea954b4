// SPDX-License-Identifier: MIT
// A small model of the program's formats, worked out independently of it,
// and the locales the whole-run checks use: what a run must write for an
// input.
#pragma once

#include <cstdint>
#include <string>

namespace eqtail::support {

struct Locale {
  std::uint32_t thread_locale;
  std::uint8_t ranges[4];  // up to two (low, high) lead-byte ranges
};

// Off; Shift-JIS-like; GBK-like; every byte a lead byte.
extern const Locale kLocales[4];

// The output a run must write for `input`: cut at the first Ctrl-Z, split
// at LF (a last piece only if not empty), drop CRs, and take the bytes
// after the last "=" that starts a character, walking each line from its
// start. `guard` says whether the locale's lead bytes count.
std::string Model(const std::string& input, const Locale& locale, bool guard);

}  // namespace eqtail::support
