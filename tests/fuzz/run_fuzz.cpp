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
#include "support/format_model.h"

namespace {

using eqtail::support::kLocales;
using eqtail::support::Locale;
using eqtail::support::Model;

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
