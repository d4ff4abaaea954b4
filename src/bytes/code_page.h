// SPDX-License-Identifier: MIT
// Byte strings in the user's ANSI code page. In a double-byte code page a
// byte can be the second byte of a two-byte character; which bytes begin a
// character is settled once at start-up from the user's locale.
#pragma once

#include <cstddef>
#include <string_view>

#include "bytes/scan.h"
#include "exceptions/assertion.h"

namespace eqtail {

// The byte values that begin a two-byte character in the user's code page.
struct TLeadByteSet {
  bool contains[256] = {};
};

extern TLeadByteSet LeadByteSet;
// Whether the second-byte test is on at all; while it is off, no byte is a
// second byte.
extern bool DoubleByteLocale;

// Fixes LeadByteSet and DoubleByteLocale from the user's locale. Never fails:
// a query without an answer falls back, code page data that cannot be had
// leaves the set empty.
void InitLeadByteSet();

// Positions count from 1; 0 means none.

// True when the byte at `position` is the second byte of a two-byte
// character: the run of lead-byte values just before it has odd length.
// Always false while DoubleByteLocale is off, and for a NUL byte.
bool IsTrailByte(std::string_view text, std::size_t position);

namespace detail {
// FindLastCharacter on from a `byte` at `position`, in a double-byte locale.
std::size_t FindLastCharacterGuarded(std::string_view text, char byte, std::size_t position);
}  // namespace detail

// The position of the last `byte` in `text` that is not the second byte of
// a two-byte character; 0 when there is none. The search runs from the end
// and passes over a second byte together with the byte before it; without
// the double-byte guard it is the plain search for the last `byte`. The
// guard counts the run of lead bytes just before the `byte` found, and
// searches on only where that run has odd length.
inline std::size_t FindLastCharacter(std::string_view text, char byte) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const auto wanted = static_cast<unsigned char>(byte);
  const unsigned char* last = scan::FindLast(begin, end, wanted);
  if (last == nullptr) return 0;
  EQTAIL_ASSERT(last >= begin && last < end);
  const std::size_t position = static_cast<std::size_t>(last - begin) + 1;
  if (DoubleByteLocale) [[unlikely]] {
    return detail::FindLastCharacterGuarded(text, byte, position);
  }
  return position;
}

}  // namespace eqtail
