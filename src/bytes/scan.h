// SPDX-License-Identifier: MIT
// Scanning byte ranges many bytes at a time: the line layer looks at every
// byte of the input, so a scan must cost a fraction of an instruction a byte.
//
// Each scan has a portable form (eight bytes at a time in a 64-bit word) and,
// where the target has 16-byte vectors, a vector form: SSE2 on x86 (part of
// x86-64), NEON on AArch64. MarkBlock and FindLast pick the fastest form
// the target has, once, when it is built; the forms give the same answers,
// which the tests check.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define EQTAIL_SCAN_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define EQTAIL_SCAN_NEON 1
#endif

namespace eqtail::scan {

// A block as the channels transfer it, and the marks of its bytes: bit i of
// word i / 64 stands for byte i.
inline constexpr std::size_t kBlockSize = 128;
using BlockMarks = std::uint64_t[kBlockSize / 64];

// The bits of a mark word, whose first bit stands for byte `first`, that
// stand for bytes below `count`.
inline std::uint64_t MarksBelow(std::uint64_t bits, std::size_t first, std::size_t count) {
  if (count >= first + 64) return bits;
  if (count <= first) return 0;
  return bits & ((std::uint64_t{1} << (count - first)) - 1);
}

namespace portable {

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

// Index, within the word as it lies in memory, of the last flagged byte.
inline std::size_t LastFlagged(Word flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return 7 - static_cast<std::size_t>(std::countl_zero(flags)) / 8;
  } else {
    return 7 - static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  }
}

// The word at `at` as if read little-endian: byte i in bits 8i to 8i+7.
inline Word LoadLittle(const unsigned char* at) {
  Word word = Load(at);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Marks the bytes of block[0, count) that are a, b or c (count <= 128).
// All 128 bytes at `block` must be readable; those from count on are not
// marked.
inline void MarkBlock(const unsigned char* block, std::size_t count, unsigned char a,
                      unsigned char b, unsigned char c, BlockMarks& marks) {
  const Word wa = Broadcast(a), wb = Broadcast(b), wc = Broadcast(c);
  for (std::size_t half = 0; half < kBlockSize / 64; ++half) {
    Word bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      Word word = LoadLittle(block + half * 64 + i * 8);
      Word flags = ZeroBytes(word ^ wa) | ZeroBytes(word ^ wb) | ZeroBytes(word ^ wc);
      // Gathers the high bit of byte j into bit j: every product term lands
      // on a bit of its own, so nothing carries.
      bits |= (((flags >> 7) * 0x0102040810204080ULL) >> 56) << (i * 8);
    }
    marks[half] = MarksBelow(bits, half * 64, count);
  }
}

// The last byte in [begin, end) that is `a`; nullptr if none. Reads nothing
// outside the range.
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

}  // namespace portable

#if defined(EQTAIL_SCAN_SSE2) || defined(EQTAIL_SCAN_NEON)
namespace vector {

#if defined(EQTAIL_SCAN_SSE2)
using Bytes = __m128i;
inline Bytes Splat(unsigned char byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
inline Bytes Load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline Bytes Equal(Bytes x, Bytes y) {
  return _mm_cmpeq_epi8(x, y);
}
inline Bytes Either(Bytes x, Bytes y) {
  return _mm_or_si128(x, y);
}
// One bit a byte, bit i for byte i.
using Mask = std::uint32_t;
inline constexpr unsigned kBitsPerByte = 1;
inline Mask Flags(Bytes hits) {
  return static_cast<Mask>(_mm_movemask_epi8(hits));
}
// The hits as 16 bits, bit i for byte i: the flags themselves.
inline std::uint32_t Bits16(Bytes hits) {
  return Flags(hits);
}
#else
using Bytes = uint8x16_t;
inline Bytes Splat(unsigned char byte) {
  return vdupq_n_u8(byte);
}
inline Bytes Load(const unsigned char* at) {
  return vld1q_u8(at);
}
inline Bytes Equal(Bytes x, Bytes y) {
  return vceqq_u8(x, y);
}
inline Bytes Either(Bytes x, Bytes y) {
  return vorrq_u8(x, y);
}
// Four bits a byte, bits 4i to 4i+3 for byte i.
using Mask = std::uint64_t;
inline constexpr unsigned kBitsPerByte = 4;
inline Mask Flags(Bytes hits) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
}
// The hits as 16 bits, bit i for byte i: each byte weighted with its bit,
// then each half added across.
inline std::uint32_t Bits16(Bytes hits) {
  static constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t weighted = vandq_u8(hits, vld1q_u8(kWeights));
  return vaddv_u8(vget_low_u8(weighted)) |
         static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
}
#endif

// The flags of the first `count` bytes (count < 16).
inline Mask FirstBytes(Mask flags, std::size_t count) {
  return flags & ((Mask{1} << (count * kBitsPerByte)) - 1);
}
inline std::size_t LastFlagged(Mask flags) {
  return (sizeof(Mask) * 8 - 1 - static_cast<std::size_t>(std::countl_zero(flags))) / kBitsPerByte;
}

// As portable::MarkBlock, sixteen bytes at a time.
inline void MarkBlock(const unsigned char* block, std::size_t count, unsigned char a,
                      unsigned char b, unsigned char c, BlockMarks& marks) {
  const Bytes va = Splat(a), vb = Splat(b), vc = Splat(c);
  for (std::size_t half = 0; half < kBlockSize / 64; ++half) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      Bytes chunk = Load(block + half * 64 + i * 16);
      Bytes hits = Either(Either(Equal(chunk, va), Equal(chunk, vb)), Equal(chunk, vc));
      bits |= static_cast<std::uint64_t>(Bits16(hits)) << (i * 16);
    }
    marks[half] = MarksBelow(bits, half * 64, count);
  }
}

// As portable::FindLast, sixteen bytes at a time from the end; reads nothing
// outside the range (a range shorter than 16 bytes goes the portable way).
inline const unsigned char* FindLast(const unsigned char* begin, const unsigned char* end,
                                     unsigned char a) {
  if (end - begin < 16) return portable::FindLast(begin, end, a);
  const Bytes va = Splat(a);
  // While end is at least here, the 16 bytes before it lie in the range.
  const unsigned char* const whole = begin + 16;
  do {
    end -= 16;
    Mask flags = Flags(Equal(Load(end), va));
    if (flags != 0) return end + LastFlagged(flags);
  } while (end >= whole);
  if (end > begin) {
    // The 1 to 15 bytes left are the first bytes of the 16 at `begin`.
    Mask flags = FirstBytes(Flags(Equal(Load(begin), va)), static_cast<std::size_t>(end - begin));
    if (flags != 0) return begin + LastFlagged(flags);
  }
  return nullptr;
}

}  // namespace vector
#define EQTAIL_SCAN_VECTOR 1
#endif

// The fastest forms this target has.
inline void MarkBlock(const unsigned char* block, std::size_t count, unsigned char a,
                      unsigned char b, unsigned char c, BlockMarks& marks) {
#if defined(EQTAIL_SCAN_VECTOR)
  vector::MarkBlock(block, count, a, b, c, marks);
#else
  portable::MarkBlock(block, count, a, b, c, marks);
#endif
}

inline const unsigned char* FindLast(const unsigned char* begin, const unsigned char* end,
                                     unsigned char a) {
#if defined(EQTAIL_SCAN_VECTOR)
  return vector::FindLast(begin, end, a);
#else
  return portable::FindLast(begin, end, a);
#endif
}

}  // namespace eqtail::scan
