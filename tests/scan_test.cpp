// SPDX-License-Identifier: MIT
// The scans: every form (portable, and the vector form where the target has
// one) against a plain byte-by-byte reference, on every alignment and every
// position of the bytes looked for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bytes/scan.h"

namespace eqtail::scan {
namespace {

constexpr unsigned char kA = 10, kB = 13, kC = 26;  // LF, CR, Ctrl-Z

void ReferenceMarks(const unsigned char (&block)[kBlockSize], std::size_t count, BlockMarks& marks,
                    unsigned char a = kA, unsigned char b = kB, unsigned char c = kC) {
  marks[0] = marks[1] = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (block[i] == a || block[i] == b || block[i] == c)
      marks[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

const unsigned char* ReferenceLast(const unsigned char* begin, const unsigned char* end,
                                   unsigned char byte) {
  for (const unsigned char* at = end; at > begin;) {
    if (*--at == byte) return at;
  }
  return nullptr;
}

// Every form of MarkBlock gives the reference marks for `block` at `count`.
void ExpectMarks(const unsigned char (&block)[kBlockSize], std::size_t count) {
  BlockMarks expected, got;
  ReferenceMarks(block, count, expected);
  portable::MarkBlock(block, count, kA, kB, kC, got);
  EXPECT_EQ(got[0], expected[0]) << "portable, count " << count;
  EXPECT_EQ(got[1], expected[1]) << "portable, count " << count;
#if defined(EQTAIL_SCAN_VECTOR)
  vector::MarkBlock(block, count, kA, kB, kC, got);
  EXPECT_EQ(got[0], expected[0]) << "vector, count " << count;
  EXPECT_EQ(got[1], expected[1]) << "vector, count " << count;
#endif
}

// Every form of FindLast gives the reference answer on [begin, end).
void ExpectLast(const unsigned char* begin, const unsigned char* end, unsigned char byte) {
  const unsigned char* expected = ReferenceLast(begin, end, byte);
  EXPECT_EQ(portable::FindLast(begin, end, byte), expected) << "portable, size " << end - begin;
#if defined(EQTAIL_SCAN_VECTOR)
  EXPECT_EQ(vector::FindLast(begin, end, byte), expected) << "vector, size " << end - begin;
#endif
}

TEST(MarkBlock, EveryPositionOfEveryStopByteAtEveryCount) {
  // Bytes around the stop bytes, high bytes and NUL among them, so that a
  // scan that mistakes a near value or a sign bit is caught.
  // Bytes one bit away from LF and Ctrl-Z must not count.
  const unsigned char fillers[] = {0x00, 0x0B, 0x0C, 0x0E, 0x1A ^ 0x80, 0x3D,
                                   0x8A, 0xFF, 0x2A, 0x3A, 0x1B,        0x5A};
  for (unsigned char filler : fillers) {
    for (unsigned char stop : {kA, kB, kC}) {
      for (std::size_t at = 0; at < kBlockSize; ++at) {
        unsigned char block[kBlockSize];
        std::memset(block, filler, sizeof block);
        block[at] = stop;
        for (std::size_t count : {at, at + 1, kBlockSize, std::size_t{0}}) {
          if (count > kBlockSize) continue;
          ExpectMarks(block, count);
        }
      }
    }
  }
}

TEST(MarkBlock, ThreeBytesThatDifferInMoreThanOneBit) {
  // "=", ":" and "#": the first and the last differ in four bits.
  constexpr unsigned char a = '=', b = ':', c = '#';
  std::mt19937 random(20261216);
  for (int round = 0; round < 500; ++round) {
    unsigned char block[kBlockSize];
    for (unsigned char& byte : block) byte = static_cast<unsigned char>(random());
    block[random() % kBlockSize] = a;
    block[random() % kBlockSize] = c;
    std::size_t count = random() % (kBlockSize + 1);
    BlockMarks expected, got;
    ReferenceMarks(block, count, expected, a, b, c);
    portable::MarkBlock(block, count, a, b, c, got);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
#if defined(EQTAIL_SCAN_VECTOR)
    vector::MarkBlock(block, count, a, b, c, got);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
#endif
  }
}

TEST(MarkBlock, RandomBlocksOfEveryCount) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 2000; ++round) {
    unsigned char block[kBlockSize];
    // Mostly text with some stop bytes, or any bytes at all.
    bool any = round % 2 == 0;
    for (unsigned char& byte : block) {
      unsigned pick = random() % 16;
      byte = any         ? static_cast<unsigned char>(random())
             : pick == 0 ? kA
             : pick == 1 ? kB
             : pick == 2 ? kC
                         : static_cast<unsigned char>('a' + pick);
    }
    ExpectMarks(block, random() % (kBlockSize + 1));
  }
}

TEST(FindLast, EveryAlignmentEverySizeEveryPosition) {
  // A byte string in the middle of a larger one, so that reading outside the
  // range would find the bytes planted there.
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size = 0; size <= 70; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {  // at == size: none in range
        std::vector<unsigned char> bytes(offset + size + 32, 0x80);
        bytes[offset + size] = '=';               // just past the end
        if (offset > 0) bytes[offset - 1] = '=';  // just before the start
        if (at < size) bytes[offset + at] = '=';
        const unsigned char* begin = bytes.data() + offset;
        ExpectLast(begin, begin + size, '=');
        // The same bytes in storage of exactly their size: under
        // AddressSanitizer a read outside the range stops the test.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
        std::memcpy(exact.get(), begin, size);
        ExpectLast(exact.get(), exact.get() + size, '=');
      }
    }
  }
}

TEST(FindLast, RandomRanges) {
  std::mt19937 random(1215);
  std::vector<unsigned char> bytes(600);
  for (int round = 0; round < 3000; ++round) {
    for (unsigned char& byte : bytes) {
      byte = random() % 8 == 0 ? '=' : static_cast<unsigned char>(random());
    }
    std::size_t begin = random() % 300, size = random() % 300;
    ExpectLast(bytes.data() + begin, bytes.data() + begin + size, '=');
    ExpectLast(bytes.data() + begin, bytes.data() + begin + size, 0x00);
    ExpectLast(bytes.data() + begin, bytes.data() + begin + size, 0xFF);
  }
}

}  // namespace
}  // namespace eqtail::scan
