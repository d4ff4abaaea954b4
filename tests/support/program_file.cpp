// SPDX-License-Identifier: MIT
#include "support/program_file.h"

#include <algorithm>
#include <cstdint>

#include "support/child_process.h"
#include "support/files.h"

namespace eqtail::support {

// Answers questions about the program under test by reading its executable and picking ELF or PE
// header fields by offset. The file is read anew on each call here, while the two yes-or-no checks
// keep their first answer in a static. ProgramCodeRange tells the format by the leading bytes and
// passes the contents to the matching reader, and both readers fetch fields through Number. A file
// of neither format gives false from both checks and a default CodeRange.
std::string ProgramBytes() {
  return ReadWholeFile(ProgramPath());
}

bool ProgramIsBigEndian() {
  static const bool big = [] {
    // Byte 5 of an ELF file holds its byte order, 2 being big-endian. An unreadable file gives a
    // short head and so false.
    std::string head = ProgramBytes().substr(0, 6);
    return head.size() == 6 &&
           head.compare(0, 4,
                        "\x7F"
                        "ELF") == 0 &&
           head[5] == 2;
  }();
  return big;
}

bool ProgramIs32BitWindows() {
  static const bool is32 = [] {
    std::string bytes = ProgramBytes();
    auto little = [&](std::size_t at, int size) {
      std::uint32_t value = 0;
      for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
      return value;
    };
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return false;
    std::size_t header = little(0x3C, 4);
    // The 6 bytes are the signature and the machine field after it, 0x14C being 32-bit x86. The
    // subtraction cannot wrap, since the size was checked above.
    return header <= bytes.size() - 6 && bytes.compare(header, 4, std::string("PE\0\0", 4)) == 0 &&
           little(header + 4, 2) == 0x14C;
  }();
  return is32;
}

namespace {

// Reads the unsigned number of `size` bytes at `at`, in the byte order given.
std::uint64_t Number(const std::string& bytes, std::size_t at, int size, bool big_endian) {
  std::uint64_t value = 0;
  // A field past the end reads as 0 instead of failing.
  if (at + static_cast<std::size_t>(size) > bytes.size()) return 0;
  for (int i = 0; i < size; ++i) {
    // Picks the most significant byte first: bytes 12 34 (hex) give 0x1234 in big-endian order and
    // 0x3412 in little-endian.
    int index = big_endian ? i : size - 1 - i;
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(index)]);
  }
  return value;
}

CodeRange ElfCodeRange(const std::string& bytes) {
  const bool wide = bytes[4] == 2;
  const bool big = bytes[5] == 2;
  auto number = [&](std::size_t at, int size) { return Number(bytes, at, size, big); };
  const std::uint64_t table = wide ? number(0x20, 8) : number(0x1C, 4);
  const std::uint64_t entry_size = number(wide ? 0x36 : 0x2A, 2);
  const std::uint64_t entries = number(wide ? 0x38 : 0x2C, 2);
  constexpr std::uint64_t kLoad = 1;
  constexpr std::uint64_t kExecutable = 1;
  std::uint64_t lowest = UINT64_MAX;
  CodeRange code = {UINT64_MAX, 0};
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t at = table + i * entry_size;
    if (number(at, 4) != kLoad) continue;
    // The flags follow the type directly in 64-bit entries but come after the sizes in 32-bit
    // ones.
    const std::uint64_t flags = wide ? number(at + 4, 4) : number(at + 24, 4);
    const std::uint64_t address = wide ? number(at + 16, 8) : number(at + 8, 4);
    const std::uint64_t size = wide ? number(at + 40, 8) : number(at + 20, 4);
    // Every loadable segment counts here, executable or not, because the image starts at the
    // lowest of them.
    lowest = std::min(lowest, address);
    if ((flags & kExecutable) != 0) {
      code.begin = std::min(code.begin, address);
      code.end = std::max(code.end, address + size);
    }
  }
  if (code.end == 0) return {};
  // Rounded down to a 4 KiB page. With the lowest segment at 0x400040 and code from 0x401000 to
  // 0x401500, the result is 0x1000 to 0x1500.
  const std::uint64_t start = lowest & ~std::uint64_t{0xFFF};
  return {code.begin - start, code.end - start};
}

CodeRange WindowsCodeRange(const std::string& bytes) {
  auto number = [&](std::size_t at, int size) { return Number(bytes, at, size, false); };
  const std::size_t header = number(0x3C, 4);
  if (bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) return {};
  const std::uint64_t sections = number(header + 6, 2);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header, whose size is read here.
  const std::size_t table = header + 24 + number(header + 20, 2);
  constexpr std::uint64_t kExecutable = 0x20000000;
  CodeRange code = {UINT64_MAX, 0};
  for (std::uint64_t i = 0; i < sections; ++i) {
    const std::size_t at = table + i * 40;
    if ((number(at + 36, 4) & kExecutable) == 0) continue;
    // Section addresses are already relative to the image's start, so nothing is subtracted as it
    // is for ELF.
    const std::uint64_t address = number(at + 12, 4);
    code.begin = std::min(code.begin, address);
    code.end = std::max(code.end, address + number(at + 8, 4));
  }
  return code.end == 0 ? CodeRange{} : code;
}

}  // namespace

CodeRange ProgramCodeRange() {
  const std::string bytes = ProgramBytes();
  if (bytes.size() > 0x40 && bytes.compare(0, 4,
                                           "\x7F"
                                           "ELF") == 0)
    return ElfCodeRange(bytes);
  if (bytes.size() > 0x40 && bytes.compare(0, 2, "MZ") == 0) return WindowsCodeRange(bytes);
  return {};
}

std::string ProgramCharsetFolder() {
  std::string bytes = ProgramBytes();
  for (std::size_t end = bytes.find("/gconv"); end != std::string::npos;
       end = bytes.find("/gconv", end + 1)) {
    // Steps back to the zero byte before the match to find where the string starts; if there is
    // none, begin + 1 wraps to 0.
    std::size_t begin = bytes.rfind('\0', end);
    std::string text = bytes.substr(begin + 1, end + 6 - begin - 1);
    // The zero byte must follow directly, so a longer name such as "/usr/lib/gconv/x" is passed
    // over and the search goes on.
    if (text.rfind("/usr/lib", 0) == 0 && bytes[end + 6] == '\0') return text;
  }
  return "";
}

}  // namespace eqtail::support
