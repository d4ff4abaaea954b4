// SPDX-License-Identifier: MIT
// The program's exception classes. Messages live inside the objects, so
// building and reporting an exception asks the program's memory routines
// for nothing. Raising one is the C++ runtime's work: it places the thrown
// object with malloc, and where malloc fails, in an emergency pool of its
// own that it sets aside at start-up, so that a raise after memory has run
// out still works. The fault-injection tests fail the program's own
// requests (GetMem, ReallocMem); they cannot fail the runtime's malloc for
// the thrown object, which the emergency pool stands behind.
#pragma once

#include <cstddef>
#include <string_view>

namespace eqtail {

class Exception {
 public:
  // Longest message kept; longer texts are cut (the program's own are
  // at most 23 bytes).
  static constexpr std::size_t kMessageCapacity = 64;

  explicit Exception(std::string_view message, const void* failure_address = nullptr);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception() = default;

  virtual const char* ClassName() const { return "Exception"; }
  std::string_view Message() const { return {message_, length_}; }
  // The code address the failure is attributed to.
  const void* FailureAddress() const { return failure_address_; }

 private:
  char message_[kMessageCapacity];
  std::size_t length_;
  const void* failure_address_;
};

class EHeapException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EHeapException"; }
};

class EOutOfMemory final : public EHeapException {
 public:
  using EHeapException::EHeapException;
  const char* ClassName() const override { return "EOutOfMemory"; }
};

// The single EOutOfMemory, created before the run starts; the outermost
// level reports it for every failed memory request.
const EOutOfMemory& OutOfMemory();

}  // namespace eqtail
