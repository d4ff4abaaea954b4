// SPDX-License-Identifier: MIT
#include "bytes/scan.h"

#if defined(EQTAIL_SCAN_WIDE)
namespace eqtail::scan::wide {
namespace {

bool ProcessorHasAvx2() {
  __builtin_cpu_init();  // may run before the runtime's own initializers
  return __builtin_cpu_supports("avx2") != 0;
}

}  // namespace

const bool kAvailable = ProcessorHasAvx2();

}  // namespace eqtail::scan::wide
#endif
