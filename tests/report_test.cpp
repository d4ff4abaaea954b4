// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exceptions/exceptions.h"
#include "failure/outermost.h"
#include "failure/report.h"
#include "support/fake_platform.h"
#include "support/lead_bytes.h"
#include "textfile/text_file.h"

namespace eqtail {
namespace {

class FormatFailureReportTest : public ::testing::Test {
 protected:
  // Formats into a buffer prefilled with '#', so that a stray write shows. The size must be 1 to
  // 1024: with 0 no zero byte is written and the first check fails.
  std::string Format(const Exception& failure, std::uintptr_t address, std::size_t size = 1024) {
    char buffer[1024];
    std::memset(buffer, '#', sizeof buffer);
    std::size_t length =
        FormatFailureReport(failure, reinterpret_cast<const void*>(address), buffer, size);
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(std::strlen(buffer), length);
    // At the full 1024 bytes, buffer[size] would lie outside the array, so there is no byte to
    // check.
    if (size < sizeof buffer) {
      EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    }
    return std::string(buffer, length);
  }
  // The fixture is built anew for each test, so settings changed in one do not reach the next.
  support::FakeServices system_;
};

TEST_F(FormatFailureReportTest, AddsAFullStopOnlyWhereTheMessageLacksOne) {
  system_.module_start = 0x400000;
  // The location is the address less the module's start: 0x401A2F - 0x400000 = 0x1A2F. An empty
  // message, as in the last case, gets no full stop either.
  EXPECT_EQ(Format(Exception("File not found"), 0x401A2F),
            "Exception Exception in module eqtail at 00001A2F.\r\nFile not found.\r\n");
  EXPECT_EQ(Format(EOutOfMemory("Done."), 0x400000),
            "Exception EOutOfMemory in module eqtail at 00000000.\r\nDone.\r\n");
  EXPECT_EQ(Format(EHeapException(""), 0x4ABCDE),
            "Exception EHeapException in module eqtail at 000ABCDE.\r\n\r\n");
}

TEST_F(FormatFailureReportTest, LocationHasEightUpperCaseDigits) {
  // With the module at zero the address is printed unchanged, which shows the padding and the
  // letter case directly.
  system_.module_start = 0;
  EXPECT_EQ(Format(Exception("m"), 0xFEDCBA98),
            "Exception Exception in module eqtail at FEDCBA98.\r\nm.\r\n");
  EXPECT_EQ(Format(Exception("m"), 0x7),
            "Exception Exception in module eqtail at 00000007.\r\nm.\r\n");
}

TEST_F(FormatFailureReportTest, ModuleNameIsThePathAfterItsLastSeparator) {
  struct Case {
    std::string path;
    std::string name;
  };
  const Case cases[] = {
      {"/usr/local/bin/eq tail.bin", "eq tail.bin"},
      {"eqtail", "eqtail"},
      {"/opt/", ""},
  };
  for (const Case& c : cases) {
    // The module's start is left at the fake's default, which equals the address passed below,
    // hence the zero location.
    system_.module_path = c.path;
    EXPECT_EQ(Format(Exception("m"), 0x1000),
              "Exception Exception in module " + c.name + " at 00000000.\r\nm.\r\n");
  }
}

TEST(ModuleName, SeparatorThatIsASecondByteCountsOnlyWhereItCanBeOne) {
  support::DoubleByteGuard guard(true);  // 0x81 begins a character
  struct Case {
    std::string path;
    char separator;
    std::string name;
  };
  // Pairs are counted from the left. In the first path 0x81 takes the backslash as its second
  // byte, so the name starts after the earlier backslash. In the second, the two 0x81 bytes pair
  // with each other and leave the backslash free to separate.
  const Case cases[] = {
      // 0x81 0x5C is one character: that backslash is no separator.
      {"C:\\opt\\a\x81\\b.exe", '\\', "a\x81\\b.exe"},
      {"C:\\opt\\a\x81\x81\\b.exe", '\\', "b.exe"},
      // A slash is never the second byte of a character.
      {"/opt/d\x81/eqtail", '/', "eqtail"},
      {"/opt/d/eqtail", '/', "eqtail"},
      {"eqtail", '/', "eqtail"},
      {"/opt/", '/', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    EXPECT_EQ(ModuleName(c.path, c.separator), c.name);
  }
  // With double-byte handling off, 0x81 stands alone, so the first path above now splits at its
  // last backslash.
  support::DoubleByteGuard off(false);
  EXPECT_EQ(ModuleName("C:\\opt\\a\x81\\b.exe", '\\'), "b.exe");
}

TEST_F(FormatFailureReportTest, WithoutAModuleUsesTheExecutableAndImageBase) {
  // The executable's path then supplies the name, and the location counts from the image base:
  // 0x2000 gives 0x1000. Address zero, which lies below that base, prints as zero and not as a
  // wrapped difference.
  system_.module_found = false;
  system_.executable_path = "/bin/eqtail";
  EXPECT_EQ(Format(Exception("m"), 0x2000),
            "Exception Exception in module eqtail at 00001000.\r\nm.\r\n");
  EXPECT_EQ(Format(Exception("m"), 0),
            "Exception Exception in module eqtail at 00000000.\r\nm.\r\n");
}

TEST_F(FormatFailureReportTest, SmallBufferCutsAtSizeMinusOne) {
  const std::string full = Format(Exception("File not found"), 0x1000);
  // Size 1 has room for the zero byte alone. A size of full.size() loses the last character, and
  // one byte more is the smallest size that holds the whole report.
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{12}, std::size_t{37},
                           full.size(), full.size() + 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Format(Exception("File not found"), 0x1000, size), full.substr(0, size - 1));
  }
  // Size zero must leave even the first byte alone. Format cannot test this, as it expects a zero
  // byte at the returned length.
  char untouched = '#';
  EXPECT_EQ(FormatFailureReport(Exception("m"), nullptr, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace eqtail

namespace eqtail {
namespace {

// Runs ReportFailure with "pending" waiting in the standard-output channel;
// returns the exit status.
int ReportWithPendingOutput(const Exception& failure) {
  ConsoleProgram = true;
  // Starts from a fresh channel, so text left by an earlier test cannot mix with "pending".
  ResetStandardOutputChannel();
  // The text waits in the channel's buffer; whether it reaches the system depends on what
  // ReportFailure does.
  WriteText(StandardOutputChannel(), "pending");
  try {
    ReportFailure(failure, nullptr);
  } catch (const support::ProcessExit& exit) {
    return exit.status;
  }
}

TEST(ReportFailure, StandardOutputComesOutAheadOfTheReport) {
  support::FakeServices system;
  EXPECT_EQ(ReportWithPendingOutput(Exception("first")), 1);
  EXPECT_EQ(system.standard_output, "pending");
  // One write for the flushed text, one for the report and one for the closing line end, in that
  // order.
  ASSERT_EQ(system.writes.size(), 3u);
  EXPECT_EQ(system.writes[0].target, "<stdout>");
  EXPECT_EQ(system.writes[1].target, "<stderr>");
  EXPECT_EQ(system.writes[2].size, 2u);  // the separate CR LF
  EXPECT_THAT(system.standard_error, ::testing::EndsWith("\r\nfirst.\r\n\r\n"));
}

TEST(ReportFailure, TheSystemIsOfferedTheFailureFirstAndMayTakeIt) {
  support::FakeServices declined;
  EXPECT_EQ(ReportWithPendingOutput(Exception("first")), 1);
  EXPECT_EQ(declined.failures_offered, 1);
  EXPECT_THAT(declined.standard_error, ::testing::EndsWith("\r\nfirst.\r\n\r\n"));

  // Taken by the system (a debugger's filter on Windows): no report, and
  // nothing written out ahead of one.
  support::FakeServices taken;
  taken.system_takes_failures = true;
  // The status tells this ending apart from the usual 1. "pending" stays unwritten, so the list of
  // writes is empty too.
  EXPECT_EQ(ReportWithPendingOutput(Exception("first")), support::FakeServices::kTakenBySystem);
  EXPECT_EQ(taken.standard_error, "");
  EXPECT_TRUE(taken.writes.empty());
}

TEST(ReportFailure, AFailedFlushIsReportedInPlaceOfTheFirstFailure) {
  support::FakeServices system;
  // Makes the first write fail with code 232. That write is the flush of "pending", so the report
  // that follows still gets through, now about the flush. Code 232 has no text of its own and
  // appears as a number.
  system.faults = {{support::Op::kWrite, 1, 232}};
  EXPECT_EQ(ReportWithPendingOutput(Exception("first")), 1);
  EXPECT_EQ(system.standard_output, "");
  EXPECT_THAT(system.standard_error, ::testing::StartsWith("Exception EInOutError "));
  EXPECT_THAT(system.standard_error, ::testing::EndsWith("\r\nI/O error 232.\r\n\r\n"));
}

}  // namespace
}  // namespace eqtail
