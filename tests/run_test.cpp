// Whole runs of the program inside the test process, over the fake layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_platform.h"

namespace eqtail {
namespace {

using testing::FakeServices;
using testing::Op;
using testing::RunInProcess;

// Compared against the whole of standard output, so the CR LF at the end is part of what a run
// must write.
const char kUsage[] = "Usage: eqtail <input> <output>\r\n";

// The report's fixed parts around class, location and message.
::testing::Matcher<std::string> IsReport(const std::string& class_name,
                                         const std::string& message) {
  // MatchesRegex must match the whole string, so text before or after the report fails too. Both
  // arguments go into the pattern as regular expressions, which is why callers escape the final
  // dot of a message.
  return ::testing::MatchesRegex("Exception " + class_name +
                                 " in module eqtail at [0-9A-F]{8}\\.\r\n" + message + "\r\n\r\n");
}

// The eight digits of the report's location, or "" when there are none.
std::string Location(const std::string& report) {
  // The first " at " comes before the message, so the words of a message cannot shift the result.
  // Adding 4 steps over " at " itself to the first digit.
  std::size_t at = report.find(" at ");
  return at == std::string::npos ? "" : report.substr(at + 4, 8);
}

// The value starts after the last separator: "b=2=3" gives "3", "k=" gives an empty line, and
// "plain" gives nothing. The last input line counts although no line end closes it.
TEST(Run, WritesTheValueOfEveryLineThatHoldsASeparator) {
  FakeServices system;
  system.files["in"] = "a=1\nplain\r\nb=2=3\nk=";
  // At 24 bytes this is longer than the 8 bytes of new output, so a file that was overwritten but
  // not cut to length would show its old tail.
  system.files["out"] = "old content that must go";
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n3\r\n\r\n");
  EXPECT_EQ(system.standard_output, "");
  EXPECT_EQ(system.standard_error, "");
}

TEST(Run, AnyCountOtherThanTwoWritesTheUsageLineAndTouchesNoFile) {
  // Empty strings do not count: {"", ""} stands for no arguments and {"in", ""} for one, so both
  // belong with the wrong counts.
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"in"}, {"in", "out", "extra"}, {"", ""}, {"in", ""}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FakeServices system;
    system.files["in"] = "a=1\n";
    EXPECT_EQ(RunInProcess(system, args), 0);
    EXPECT_EQ(system.standard_output, kUsage);
    EXPECT_EQ(system.Count(Op::kOpenRead) + system.Count(Op::kOpenWrite), 0);
    // Asked with count, because indexing would itself add the entry.
    EXPECT_EQ(system.files.count("out"), 0u);
  }
}

TEST(Run, EmptyArgumentsTakeNoPosition) {
  FakeServices system;
  system.files["in"] = "a=1\n";
  EXPECT_EQ(RunInProcess(system, {"", "in", "", "out", ""}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n");
}

TEST(Run, ArgumentsFromACommandLineString) {
  FakeServices system;
  system.files["my in"] = "a=1\n";
  system.use_command_line = true;
  // The quoted program name, with its space, takes no position, nor does the quoted empty
  // argument. "my in" stays one argument, which leaves exactly an input and an output.
  system.command_line = "\"C:\\eq tail.exe\" \"\" \"my in\" out";
  EXPECT_EQ(RunInProcess(system, {}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n");

  FakeServices usage;
  usage.use_command_line = true;
  // Only one argument that is not empty is left here, while the argv passed below would make a
  // valid run. The usage line therefore proves which source was read.
  usage.command_line = "eqtail in \"\"";
  EXPECT_EQ(RunInProcess(usage, {"in", "out"}), 0);  // argv is not looked at
  EXPECT_EQ(usage.standard_output, kUsage);
}

// The input has to be opened before the output is created; in the other order a mistyped input
// name would leave an empty output behind.
TEST(Run, MissingInputIsReportedAndCreatesNoOutput) {
  FakeServices system;
  EXPECT_EQ(RunInProcess(system, {"missing", "out"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EInOutError", "File not found\\."));
  EXPECT_EQ(system.files.count("out"), 0u);
  EXPECT_EQ(system.standard_output, "");
}

TEST(Run, SameFileTwiceLeavesItUnchanged) {
  FakeServices system;
  system.files["f"] = "a=1\n";
  EXPECT_EQ(RunInProcess(system, {"f", "f"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EInOutError", "I/O error 32\\."));
  // The clash must be found before the output is emptied, or the input would be lost.
  EXPECT_EQ(system.files["f"], "a=1\n");
}

TEST(Run, ReadFailureAtTheEndTestIsReportedNotTakenAsTheEnd) {
  FakeServices system;
  // Lines of 8 bytes: each block holds 16 whole lines, so the third block
  // is first asked for by the end test before line 33.
  for (int i = 0; i < 48; ++i) system.files["in"] += "k=vvvvv\n";
  // A fault names the operation, which call of it fails, counted from 1, and the error code, which
  // comes back in the report.
  system.faults = {{Op::kRead, 3, 1117}};
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EInOutError", "I/O error 1117\\."));
  // 32 values of 7 bytes were written; only the whole block handed over is kept.
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "vvvvv\r\n";
  // The 32 values make 224 bytes: one block of 128 was written, and the other 96 were still
  // buffered when the read failed and are dropped.
  EXPECT_EQ(system.files["out"], expected.substr(0, 128));
}

TEST(Run, WriteFailureKeepsOnlyTheBlocksHandedOver) {
  FakeServices system;
  std::string input;
  for (int i = 0; i < 30; ++i) input += "key=0123456789\n";  // 12 bytes of output a line
  system.files["in"] = input;
  // The output would be 360 bytes, in blocks of 128, 128 and 104. The second fails, so only the
  // first reaches the file, and no later block may follow it.
  system.faults = {{Op::kWrite, 2, 112}};
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EInOutError", "I/O error 112\\."));
  EXPECT_EQ(system.files["out"].size(), 128u);
}

TEST(Run, EveryCheckSiteHasALocationOfItsOwn) {
  struct Site {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<FakeServices::Fault> faults;
    bool standard_output_valid = true;
  };
  // 303 bytes, more than two blocks of 128, so the second read falls in the middle of the line.
  const std::string long_line = std::string(300, 'x') + "=v\n";
  // Each row stops the run at a different check. The 200-byte value overflows the 128-byte output
  // block, so its write fails while the line is being written; the 3 bytes of "1\r\n" in the last
  // row stay buffered until the close, where the same fault strikes.
  const Site sites[] = {
      {"usage", {}, "", {}, false},
      {"open input", {"in", "out"}, "", {{Op::kOpenRead, 1, 5}}},
      {"open output", {"in", "out"}, "", {{Op::kOpenWrite, 1, 5}}},
      {"end test", {"in", "out"}, "a=1\n", {{Op::kRead, 1, 1117}}},
      {"line end", {"in", "out"}, long_line, {{Op::kRead, 2, 1117}}},
      {"value line", {"in", "out"}, "a=" + std::string(200, 'v') + "\n", {{Op::kWrite, 1, 112}}},
      {"close", {"in", "out"}, "a=1\n", {{Op::kWrite, 1, 112}}},
  };
  std::set<std::string> locations;
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    FakeServices system;
    system.files["in"] = site.input;
    system.faults = site.faults;
    system.standard_output_valid = site.standard_output_valid;
    EXPECT_EQ(RunInProcess(system, site.args), 1);
    EXPECT_THAT(system.standard_error,
                IsReport("EInOutError", "(I/O error [0-9]+|File access denied)\\."));
    locations.insert(Location(system.standard_error));
  }
  // The set drops duplicates, so two checks that reported one location would make it smaller than
  // the table.
  EXPECT_EQ(locations.size(), std::size(sites));
}

TEST(Run, LinesCostNoAllocationOnceTheStringsHaveGrown) {
  auto allocations_for = [](int lines) {
    FakeServices system;
    for (int i = 0; i < lines; ++i) {
      // Values run from 294 to 300 bytes with the longest first, so later lines fit in what the
      // first one made the strings grow to.
      system.files["in"] += "key=" + std::string(300 - i % 7, 'v') + "\r\n";
    }
    EXPECT_EQ(RunInProcess(system, {"in", "out"}), 0);
    return system.allocations;
  };
  // Equal counts for 10 and 2000 lines mean that no allocation depends on the number of lines.
  EXPECT_EQ(allocations_for(10), allocations_for(2000));
}

TEST(Run, OutOfMemoryIsReportedWithTheSingleObject) {
  FakeServices system;
  // A line this long forces the strings to grow, so there is a second allocation to fail.
  system.files["in"] = std::string(5000, 'a') + "=b\n";
  system.fail_allocation = 2;
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EOutOfMemory", "Out of memory\\."));
  EXPECT_EQ(system.standard_output, "");
}

TEST(Run, UsageLineIsWrittenOutBeforeItsCheck) {
  // On a pipe, a file or a terminal alike: one write, before the process
  // ends, and its failure is the run's failure.
  for (platform::FileKind kind :
       {platform::FileKind::kPipe, platform::FileKind::kDisk, platform::FileKind::kCharacter}) {
    SCOPED_TRACE(static_cast<int>(kind));
    FakeServices written;
    written.standard_output_kind = kind;
    EXPECT_EQ(RunInProcess(written, {}), 0);
    EXPECT_EQ(written.standard_output, kUsage);
    EXPECT_EQ(written.Count(Op::kWrite), 1);

    FakeServices failed;
    failed.standard_output_kind = kind;
    // Only the first write fails, so the report's own writes get through and can be checked.
    failed.faults = {{Op::kWrite, 1, 232}};
    EXPECT_EQ(RunInProcess(failed, {}), 1);
    EXPECT_THAT(failed.standard_error, IsReport("EInOutError", "I/O error 232\\."));
    EXPECT_EQ(failed.Count(Op::kWrite), 3) << "the line once, then the report in two writes";
  }
}

// With nowhere to write the report, the exit status is the only sign of failure left, so losing
// the report must not change it.
TEST(Run, ReportIsLostWithoutStandardErrorAndTheStatusIsStillOne) {
  FakeServices system;
  system.standard_error_valid = false;
  EXPECT_EQ(RunInProcess(system, {"missing", "out"}), 1);
  EXPECT_EQ(system.standard_error, "");
}

}  // namespace
}  // namespace eqtail
