// SPDX-License-Identifier: MIT
// Sets LeadByteSet and DoubleByteLocale for a test, and puts them back.
#pragma once

#include "bytes/code_page.h"

namespace eqtail::support {

// The double-byte guard with lead bytes 0x81-0x9F and 0xE0-0xFC (as in
// Shift JIS), or with an empty set.
class DoubleByteGuard {
 public:
  explicit DoubleByteGuard(bool on, bool with_set = true) {
    LeadByteSet = TLeadByteSet{};
    if (with_set) {
      for (int b = 0x81; b <= 0x9F; ++b) LeadByteSet.contains[b] = true;
      for (int b = 0xE0; b <= 0xFC; ++b) LeadByteSet.contains[b] = true;
    }
    DoubleByteLocale = on;
  }
  ~DoubleByteGuard() {
    LeadByteSet = TLeadByteSet{};
    DoubleByteLocale = false;
  }
};

}  // namespace eqtail::support
