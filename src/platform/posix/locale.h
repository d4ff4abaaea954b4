// SPDX-License-Identifier: MIT
// The user's locale on POSIX systems, in the terms of the Windows locale
// services the double-byte start-up asks: a locale identifier, an ANSI code
// page, and that code page's lead-byte ranges.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace eqtail::platform::posix {

// The user's locale (LC_ALL, LC_CTYPE, LANG) as a Windows locale identifier:
// its language's primary identifier, default sublanguage. 0 for the C and
// POSIX locales, and for a locale that is not installed.
std::uint32_t UserLocaleIdentifier();

// The code page of the user's locale's character set; 1252 for every
// single-byte set the table does not name.
std::uint32_t UserCodePage();

// The lead-byte ranges of `code_page` (0: the user's); false for a code
// page the layer does not know.
bool LeadByteRanges(std::uint32_t code_page, std::uint8_t (&ranges)[kLeadByteFieldSize]);

}  // namespace eqtail::platform::posix
