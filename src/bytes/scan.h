// Scanning byte ranges eight bytes at a time: the line layer looks at every
// byte of the input, so the scans must cost well under an instruction a byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace eqtail::scan {

using Word = std::uint64_t;
inline constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7FULL;

constexpr Word Broadcast(unsigned char byte) {
  return 0x0101010101010101ULL * byte;
}

// The high bit of each byte of `word` that is zero, and of no other.
constexpr Word ZeroBytes(Word word) {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

inline Word Load(const unsigned char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Index, within the word, of the last (highest-addressed) flagged byte.
inline std::size_t LastFlagged(Word flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return 7 - static_cast<std::size_t>(std::countl_zero(flags)) / 8;
  } else {
    return 7 - static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  }
}

// True when some byte of `word` is below 0x20, and for some words that only
// follow such a byte; never false when one is there.
constexpr bool MayHoldControlByte(Word word) {
  return ((word - Broadcast(0x20)) & ~word & ~kLow7) != 0;
}

// The first byte in [begin, end) for which `stop` is true; `end` if none.
// Every stop byte must be a control byte (below 0x20): words without one
// are passed over whole, which is what makes the scan cheap on text.
inline const unsigned char* FindFirstControl(const unsigned char* begin, const unsigned char* end,
                                             const bool (&stop)[32]) {
  for (; end - begin >= 8; begin += 8) {
    if (!MayHoldControlByte(Load(begin))) continue;
    for (int i = 0; i < 8; ++i) {
      if (begin[i] < 32 && stop[begin[i]]) return begin + i;
    }
  }
  for (; begin < end; ++begin) {
    if (*begin < 32 && stop[*begin]) return begin;
  }
  return end;
}

// The last byte in [begin, end) that is `a`; nullptr if none.
inline const unsigned char* FindLast(const unsigned char* begin, const unsigned char* end,
                                     unsigned char a) {
  const Word wa = Broadcast(a);
  for (; end - begin >= 8; end -= 8) {
    Word flags = ZeroBytes(Load(end - 8) ^ wa);
    if (flags != 0) return end - 8 + LastFlagged(flags);
  }
  while (end > begin) {
    if (*--end == a) return end;
  }
  return nullptr;
}

}  // namespace eqtail::scan
