// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/fake_platform.h"
#include "textfile/io_result.h"
#include "textfile/text_file.h"

namespace eqtail {
namespace {

// Runs CheckIO with `code` pending and returns what it raised.
EInOutError RaiseFor(std::int32_t code) {
  // Overwrites whatever code was pending, so the outcome depends on the argument alone.
  IOResultCode = code;
  try {
    CheckIO();
  } catch (const EInOutError& error) {
    // Returned by value, because the caught object does not outlive the handler.
    return error;
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so a placeholder error is still
  // needed as the return value.
  ADD_FAILURE() << "no exception for " << code;
  return EInOutError("", 0, nullptr);
}

TEST(CheckIO, ReturnsQuietlyWithoutACode) {
  IOResultCode = 0;
  EXPECT_NO_THROW(CheckIO());
  EXPECT_EQ(IOResultCode, 0);
}

TEST(CheckIO, RaisesWithTheTableMessageOrTheCodeInDecimal) {
  struct Case {
    std::int32_t code;
    std::string message;
  };
  // The first seven codes have a text of their own. The rest fall back to the number, with the two
  // ends of the 32-bit range checking that sign and all ten digits come out.
  const Case cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "File access denied"},
      {100, "Read beyond end of file"},
      {101, "Disk full"},
      {106, "Invalid numeric input"},
      {32, "I/O error 32"},
      {105, "I/O error 105"},
      {112, "I/O error 112"},
      {1, "I/O error 1"},
      {-7, "I/O error -7"},
      {INT32_MIN, "I/O error -2147483648"},
      {INT32_MAX, "I/O error 2147483647"},
  };
  for (const Case& c : cases) {
    EInOutError error = RaiseFor(c.code);
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_STREQ(error.ClassName(), "EInOutError");
    // Raising also clears the pending code, so one failure is not raised again by the next check.
    EXPECT_EQ(IOResultCode, 0);
  }
}

TEST(CheckIO, AfterOpeningAMissingFile) {
  support::FakeServices system;
  TTextFile file;
  OpenRead(file, "missing");
  // The argument is the code that OpenRead left behind, so storing it again in RaiseFor changes
  // nothing.
  EInOutError error = RaiseFor(IOResultCode);
  EXPECT_EQ(error.Message(), "File not found");
  EXPECT_EQ(error.ErrorCode, 2);
}

// Both RaiseFor calls reach CheckIO through the one call inside that helper, so their addresses
// match. The direct call below is another place in the code and must give another address, even
// with the same code pending.
TEST(CheckIO, FailureAddressIsTheCallSite) {
  const void* first = RaiseFor(5).FailureAddress();
  const void* again = RaiseFor(5).FailureAddress();
  IOResultCode = 5;
  const void* other = nullptr;
  try {
    CheckIO();
  } catch (const EInOutError& error) {
    other = error.FailureAddress();
  }
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

}  // namespace
}  // namespace eqtail
