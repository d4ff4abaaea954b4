// SPDX-License-Identifier: MIT
// FormatFailureReport with arbitrary names, messages and buffer sizes: it
// never writes past the buffer, always ends the text with a zero byte, and
// gives a prefix of the full report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "exceptions/exceptions.h"
#include "failure/report.h"
#include "support/fake_platform.h"

namespace {

// Lets the fuzzer choose the class name that the report prints. ClassName points into name_, so
// the pointer is good only while this object lives.
class NamedException : public eqtail::Exception {
 public:
  NamedException(const std::string& name, const std::string& message)
      : Exception(message), name_(name) {}
  const char* ClassName() const override { return name_.c_str(); }

 private:
  std::string name_;
};

// Cuts the next piece off the front of the input: a length byte, taken modulo 64, then that many
// bytes or as many as are left. Both references move past the piece, so calls in a row read
// neighbouring pieces; with no input left the result is empty.
std::string Take(const std::uint8_t*& data, std::size_t& size) {
  if (size == 0) return {};
  std::size_t length = data[0] % 64;
  ++data;
  --size;
  if (length > size) length = size;
  std::string piece(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  // Text after a zero byte is dropped, though its bytes are already consumed. With no zero byte,
  // find gives npos and substr keeps the whole piece.
  return piece.substr(0, piece.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Gives 0 to 1023: bytes 255 and 3 make 1020 | 3 = 1023.
  std::size_t buffer_size = (static_cast<std::size_t>(data[0]) << 2) | (data[1] & 3);
  std::uintptr_t address = static_cast<std::uintptr_t>(data[2]) << 24 | data[3] << 8 | data[4];
  bool module_found = (data[5] & 1) != 0;
  data += 6;
  size -= 6;
  std::string class_name = Take(data, size);
  std::string module_path = Take(data, size);
  std::string message = Take(data, size);

  eqtail::support::FakeServices system;
  system.module_found = module_found;
  system.module_path = module_path;
  system.executable_path = module_path;
  system.module_start = 0x1000;
  NamedException failure(class_name, message);

  // Exactly the size asked for, so that AddressSanitizer sees any overflow.
  std::unique_ptr<char[]> buffer(new char[buffer_size == 0 ? 1 : buffer_size]);
  std::size_t length = eqtail::FormatFailureReport(failure, reinterpret_cast<const void*>(address),
                                                   buffer.get(), buffer_size);
  char full[eqtail::kReportBufferSize];
  std::size_t full_length = eqtail::FormatFailureReport(
      failure, reinterpret_cast<const void*>(address), full, sizeof full);
  if (buffer_size == 0) return length == 0 ? 0 : (std::abort(), 0);
  // Size zero has returned above, so the subtraction cannot wrap here.
  if (length > buffer_size - 1 || buffer[length] != '\0') std::abort();
  // The length must be the smaller of the full length and the room before the zero byte: a
  // 70-character report in a 12-byte buffer gives 11.
  if (length != (full_length < buffer_size - 1 ? full_length : buffer_size - 1)) std::abort();
  if (std::memcmp(buffer.get(), full, length) != 0) std::abort();
  return 0;
}
