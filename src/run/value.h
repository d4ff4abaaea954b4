// The value of a line: the bytes after its last "=" that counts. In a
// double-byte code page a "=" that is the second byte of a character does
// not count; which bytes begin a character is settled once at start-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eqtail {

// The byte values that begin a two-byte character in the user's code page.
struct TLeadByteSet {
  bool contains[256] = {};
};

extern TLeadByteSet LeadByteSet;
extern bool DoubleByteLocale;

// Fixes LeadByteSet and DoubleByteLocale from the user's locale. Never fails:
// a query without an answer falls back, code page data that cannot be had
// leaves the set empty.
void InitLeadByteSet();

// Positions count from 1; 0 means none.

// True when the byte at `position` is the second byte of a two-byte
// character: the run of lead-byte values just before it has odd length.
bool IsTrailByte(std::string_view line, std::size_t position);

// The position of the last "=" that is not the second byte of a character.
std::size_t FindLastSeparator(std::string_view line);

// Replaces `value` with the bytes after `position` up to the end of the line.
void TailAfter(std::string_view line, std::size_t position, std::string& value);

}  // namespace eqtail
