// SPDX-License-Identifier: MIT
#include "support/format_model.h"

namespace eqtail::support {
namespace {

bool InRanges(const Locale& locale, unsigned char byte) {
  for (int i = 0; i < 4; i += 2) {
    if ((locale.ranges[i] != 0 || locale.ranges[i + 1] != 0) && byte >= locale.ranges[i] &&
        byte <= locale.ranges[i + 1]) {
      return true;
    }
  }
  return false;
}

}  // namespace

const Locale kLocales[4] = {
    {0x0409, {0, 0, 0, 0}},
    {0x0411, {0x81, 0x9F, 0xE0, 0xFC}},
    {0x0404, {0x81, 0xFE, 0, 0}},
    {0x0411, {0x00, 0xFF, 0, 0}},
};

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

}  // namespace eqtail::support
