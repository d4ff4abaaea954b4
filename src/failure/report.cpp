// SPDX-License-Identifier: MIT
#include "failure/report.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "bytes/code_page.h"
#include "platform/platform.h"

namespace eqtail {

namespace {

constexpr std::size_t kModulePathSize = 261;
// Where a failure is attributed when no loaded module holds its address.
constexpr std::uintptr_t kImageBase = 4096;

// Appends text to a fixed buffer, cutting at its last byte but one.
class ReportWriter {
 public:
  ReportWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void Put(std::string_view text) {
    if (size_ == 0) return;
    std::size_t room = size_ - 1 - length_;
    std::size_t piece = text.size() < room ? text.size() : room;
    std::memcpy(buffer_ + length_, text.data(), piece);
    length_ += piece;
  }

  std::size_t Finish() {
    if (size_ != 0) buffer_[length_] = '\0';
    return length_;
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
};

// Second bytes of double-byte characters start at 0x40 in every double-byte
// ANSI code page (932, 936, 949, 950): a byte below it is never one. The
// code pages' own tables show it (Microsoft's "Windows Code Page 932"
// through "950" references, and the Unicode Consortium's mappings of them,
// VENDORS/MICSFT/WINDOWS/CP932.TXT to CP950.TXT: no pair has a second byte
// under 0x40).
constexpr unsigned char kLowestSecondByte = 0x40;

void ReportLocation(std::uint32_t location, char (&digits)[8]) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    digits[i] = kHex[location & 0xF];
    location >>= 4;
  }
}

}  // namespace

std::string_view ModuleName(std::string_view path, char separator) {
  std::size_t position;
  if (static_cast<unsigned char>(separator) >= kLowestSecondByte) {
    position = FindLastCharacter(path, separator);
  } else {
    std::size_t last = path.rfind(separator);
    position = last == std::string_view::npos ? 0 : last + 1;
  }
  return path.substr(position);
}

namespace {

// The path of the module that holds `address` and the address's offset in
// it; without such a module, the program's own path and the offset from
// the usual image base.
std::uintptr_t FindModule(const void* address, char (&path)[kModulePathSize]) {
  platform::Services& system = platform::Current();
  std::uintptr_t start = 0;
  auto value = reinterpret_cast<std::uintptr_t>(address);
  if (system.ModuleOf(address, path, sizeof path, &start)) return value - start;
  system.ExecutablePath(path, sizeof path);
  return value == 0 ? 0 : value - kImageBase;
}

}  // namespace

// Allocates nothing: it may be reporting that memory ran out, so the report
// is built in the caller's buffer and on the stack (the fault-injection
// tests count the allocations between a failure and the end of the
// process).
std::size_t FormatFailureReport(const Exception& failure, const void* failure_address, char* buffer,
                                std::size_t size) {
  char path[kModulePathSize] = {};
  std::uintptr_t location = FindModule(failure_address, path);
  std::string_view module =
      ModuleName(std::string_view(path, std::strlen(path)), platform::kPathSeparator);

  char digits[8];
  ReportLocation(static_cast<std::uint32_t>(location), digits);
  std::string_view message = failure.Message();
  bool needs_stop = !message.empty() && message.back() != '.';

  ReportWriter report(buffer, size);
  report.Put("Exception ");
  report.Put(failure.ClassName());
  report.Put(" in module ");
  report.Put(module);
  report.Put(" at ");
  report.Put(std::string_view(digits, sizeof digits));
  report.Put(".\r\n");
  report.Put(message);
  if (needs_stop) report.Put(".");
  report.Put("\r\n");
  return report.Finish();
}

}  // namespace eqtail
