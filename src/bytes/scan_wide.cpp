// SPDX-License-Identifier: MIT
#include "bytes/scan.h"

#if defined(EQTAIL_SCAN_WIDE)
#include <array>

namespace eqtail::scan::wide {
namespace {

bool ProcessorHasAvx2() {
  __builtin_cpu_init();  // may run before the runtime's own initializers
  return __builtin_cpu_supports("avx2") != 0;
}

constexpr std::array<unsigned char, 256> MakeByteValues() {
  std::array<unsigned char, 256> values{};
  for (unsigned i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned char>(i);
  return values;
}
}  // namespace

const bool kAvailable = ProcessorHasAvx2();
const std::array<unsigned char, 256> kByteValues = MakeByteValues();

}  // namespace eqtail::scan::wide
#endif
