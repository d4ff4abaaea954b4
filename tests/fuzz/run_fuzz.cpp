// SPDX-License-Identifier: MIT
// Arbitrary input through the whole run (reader, separator search, writer)
// over the in-memory layer, checked against a small model of the formats;
// and the same bytes through every form of the scans, which must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes/scan.h"
#include "support/fake_platform.h"

namespace {

struct Locale {
  std::uint32_t thread_locale;
  std::uint8_t ranges[4];
};

// Off; Shift-JIS-like; GBK-like; every byte a lead byte.
constexpr Locale kLocales[] = {
    {0x0409, {0, 0, 0, 0}},
    {0x0411, {0x81, 0x9F, 0xE0, 0xFC}},
    {0x0404, {0x81, 0xFE, 0, 0}},
    {0x0411, {0x00, 0xFF, 0, 0}},
};

bool InRanges(const Locale& locale, unsigned char byte) {
  for (int i = 0; i < 4; i += 2) {
    if ((locale.ranges[i] != 0 || locale.ranges[i + 1] != 0) && byte >= locale.ranges[i] &&
        byte <= locale.ranges[i + 1]) {
      return true;
    }
  }
  return false;
}

// The expected output, worked out independently: cut at the first Ctrl-Z,
// split at LF (a last piece only if not empty), drop CRs, and take the
// bytes after the last "=" that starts a character, walking the line from
// its start.
std::string Model(const std::string& input, const Locale& locale, bool guard) {
  std::string data = input.substr(0, input.find('\x1A'));
  std::string output;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t lf = data.find('\n', start);
    std::size_t stop = lf == std::string::npos ? data.size() : lf;
    std::string line;
    for (std::size_t i = start; i < stop; ++i) {
      if (data[i] != '\r') line += data[i];
    }
    start = stop + 1;
    std::size_t separator = std::string::npos;
    for (std::size_t i = 0; i < line.size();) {
      bool pair =
          guard && InRanges(locale, static_cast<unsigned char>(line[i])) && i + 1 < line.size();
      // A "=" counts where a character starts. As the first byte of a pair
      // (only where "=" is a lead byte) it is passed over when the second
      // byte is a "=" too, since the search from the end skips the whole pair.
      if (line[i] == '=' && !(pair && line[i + 1] == '=')) separator = i;
      i += pair ? 2 : 1;
    }
    if (separator != std::string::npos) output += line.substr(separator + 1) + "\r\n";
  }
  return output;
}

// The portable and the vector scans give the same answers on `input`: the
// marks of each block (at every count), and the last of a few bytes in
// every suffix and prefix.
void CheckScans(const std::string& input) {
#if defined(EQTAIL_SCAN_VECTOR)
  namespace scan = eqtail::scan;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  for (std::size_t start = 0; start < input.size(); start += scan::kBlockSize) {
    unsigned char block[scan::kBlockSize] = {};
    std::size_t count = std::min(scan::kBlockSize, input.size() - start);
    std::memcpy(block, bytes + start, count);
    scan::BlockMarks portable, vector;
    scan::portable::MarkBlock(block, count, 10, 13, 26, portable);
    scan::vector::MarkBlock(block, count, 10, 13, 26, vector);
    if (portable[0] != vector[0] || portable[1] != vector[1]) std::abort();
  }
  for (unsigned char byte : {'=', '\0', '\xFF'}) {
    for (std::size_t cut = 0; cut <= input.size() && cut < 64; ++cut) {
      const unsigned char* end = bytes + input.size();
      if (scan::portable::FindLast(bytes + cut, end, byte) !=
              scan::vector::FindLast(bytes + cut, end, byte) ||
          scan::portable::FindLast(bytes, end - cut, byte) !=
              scan::vector::FindLast(bytes, end - cut, byte)) {
        std::abort();
      }
    }
  }
#else
  (void)input;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Locale& locale = kLocales[data[0] % 4];
  const std::uint32_t read_limit = data[1] % 130;  // 0: whole blocks
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  CheckScans(input);

  eqtail::support::FakeServices system;
  system.thread_locale = locale.thread_locale;
  system.locale_code_page = "932";
  for (int i = 0; i < 4; ++i) system.lead_byte_ranges[i] = locale.ranges[i];
  system.read_limit = read_limit;
  system.files["in"] = input;
  int status = eqtail::support::RunInProcess(system, {"in", "out"});
  bool guard = locale.ranges[0] != 0 || locale.ranges[1] != 0;
  if (status != 0 || system.files["out"] != Model(input, locale, guard) ||
      system.files["in"] != input) {
    std::abort();
  }
  return 0;
}
