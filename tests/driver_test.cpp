// SPDX-License-Identifier: MIT
// Whole runs of the program inside the test process, over the fake layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/format_model.h"
#include "support/report_matchers.h"

namespace eqtail {
namespace {

using support::FakeServices;
using support::Location;
using support::Op;
using support::RunInProcess;

// A platform whose locale answers are those of `locale`, and whose input
// file "in" holds `input`.
FakeServices InLocale(const support::Locale& locale, const std::string& input) {
  FakeServices system;
  system.thread_locale = locale.thread_locale;
  system.locale_code_page = "936";
  for (int i = 0; i < 4; ++i) system.lead_byte_ranges[i] = locale.ranges[i];
  system.files["in"] = input;
  return system;
}

// The output a run must write for `input` in `locale`.
std::string ModelOutput(const std::string& input, const support::Locale& locale) {
  return support::Model(input, locale, locale.ranges[0] != 0);
}

const char kUsage[] = "Usage: eqtail <input> <output>\r\n";

::testing::Matcher<std::string> IsReport(const std::string& class_name,
                                         const std::string& message_pattern) {
  return support::IsReport("eqtail", class_name, message_pattern);
}

TEST(Run, WritesTheValueOfEveryLineThatHoldsASeparator) {
  FakeServices system;
  system.files["in"] = "a=1\nplain\r\nb=2=3\nk=";
  system.files["out"] = "old content that must go";
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n3\r\n\r\n");
  EXPECT_EQ(system.standard_output, "");
  EXPECT_EQ(system.standard_error, "");
}

// Lines that meet the 128-byte blocks in every way that matters to the
// reader, which reads a line in place where it can, also across a block's
// end: a line that ends at a block's last byte, a CR or a CR LF across the
// boundary, a "=" as a block's first or last byte, lead bytes before a "="
// on either side of it, lines across one, two and many blocks, a Ctrl-Z,
// a last line without its LF. Each piece starts at every offset around the
// first and second boundary, and runs whole at whole blocks and at short
// reads, in a plain and a double-byte locale: the output must be the
// model's.
TEST(Run, LinesMeetBlockBoundariesInEveryWay) {
  const std::string pieces[] = {
      "a=bcd\n",
      "a=b\r\n",
      "a=b\rc\r\n",
      "=xyz\n",
      "xyz=\n",
      "\x82=A\n\x82\x82=B\n=\x82=C\n",
      "k=" + std::string(140, 'v') + "\n",
      "k=" + std::string(300, 'v') + "\r\n",
      std::string(900, 'x') + "=w\n",
      "a=1\x1A"
      "b=2\n",
      "last=line",
      "last=cr\r",
  };
  for (const std::string& piece : pieces) {
    for (std::size_t base : {120u, 248u}) {
      for (std::size_t offset = base; offset <= base + 16; ++offset) {
        // A filler line puts the piece at `offset`; a line after it checks
        // that reading goes on right, and without it the piece ends the data.
        for (const std::string& after : {std::string("\nz=9\n"), std::string()}) {
          const std::string input = std::string(offset - 1, 'f') + "\n" + piece + after;
          for (const support::Locale& locale : {support::kLocales[0], support::kLocales[2]}) {
            for (std::uint32_t limit : {0u, 1u, 127u}) {
              SCOPED_TRACE(::testing::PrintToString(piece + after) + " at " +
                           std::to_string(offset) + ", reads of " + std::to_string(limit) +
                           ", locale " + std::to_string(locale.thread_locale));
              FakeServices system = InLocale(locale, input);
              system.read_limit = limit;
              ASSERT_EQ(RunInProcess(system, {"in", "out"}), 0);
              ASSERT_EQ(system.files["out"], ModelOutput(input, locale));
            }
          }
        }
      }
    }
  }
}

// A pipe hands over what its writer wrote, in reads of any size: the
// pattern of read sizes must never change a byte of output. Patterns that
// stop a read just after a CR, or let a line run from a short read into a
// full one, and seeded random walks of sizes from 1 to 128, over inputs
// that meet the reads in every way, in a plain and a double-byte locale.
TEST(Run, ReadsOfEveryShapeChangeNoByte) {
  const std::string inputs[] = {
      "ab=1\nk=x\rqq=9\n",
      "k=" + std::string(111, 'v') + "\rxyz\n",
      std::string(49, 'f') + "\nk=" + std::string(111, 'v') + "\r\nz=9\n",
      "a=b\r\nc=d\r\n\r\n\x82=A\n\x82\x82=B\n=\x82=C\nk=" + std::string(300, 'v') + "\r\n" +
          std::string(200, 'x') + "=w\ra=1\x1A" + "b=2\n",
      "x=1\ny=2\r\nlast=cr\r",
  };
  std::vector<std::vector<std::uint32_t>> patterns = {
      {5, 4, 5}, {50, 64, 4}, {1}, {2, 1}, {127, 1}, {128, 1, 127}, {3, 128}, {64, 63, 1, 128}};
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::uint32_t> size(1, 128);
  for (int walk = 0; walk < 40; ++walk) {
    patterns.emplace_back();
    for (int i = 0; i < 32; ++i) patterns.back().push_back(size(random));
  }
  for (const std::string& input : inputs) {
    for (const auto& pattern : patterns) {
      for (const support::Locale& locale : {support::kLocales[0], support::kLocales[2]}) {
        SCOPED_TRACE(::testing::PrintToString(input) + ", reads of " +
                     ::testing::PrintToString(pattern) + ", locale " +
                     std::to_string(locale.thread_locale));
        FakeServices system = InLocale(locale, input);
        system.read_sizes = pattern;
        ASSERT_EQ(RunInProcess(system, {"in", "out"}), 0);
        ASSERT_EQ(system.files["out"], ModelOutput(input, locale));
      }
    }
  }
}

TEST(Run, AnyCountOtherThanTwoWritesTheUsageLineAndTouchesNoFile) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"in"}, {"in", "out", "extra"}, {"", ""}, {"in", ""}};
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FakeServices system;
    system.files["in"] = "a=1\n";
    EXPECT_EQ(RunInProcess(system, args), 0);
    EXPECT_EQ(system.standard_output, kUsage);
    EXPECT_EQ(system.Count(Op::kOpenRead) + system.Count(Op::kOpenWrite), 0);
    EXPECT_EQ(system.files.count("out"), 0u);
  }
}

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
  EXPECT_EQ(system.files["f"], "a=1\n");
}

TEST(Run, ReadFailureAtTheEndTestIsReportedNotTakenAsTheEnd) {
  FakeServices system;
  // Lines of 8 bytes: each block holds 16 whole lines, so the third block
  // is first asked for by the end test before line 33.
  for (int i = 0; i < 48; ++i) system.files["in"] += "k=vvvvv\n";
  system.faults = {{Op::kRead, 3, 1117}};
  EXPECT_EQ(RunInProcess(system, {"in", "out"}), 1);
  EXPECT_THAT(system.standard_error, IsReport("EInOutError", "I/O error 1117\\."));
  // 32 values of 7 bytes were written; only the whole block handed over is kept.
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "vvvvv\r\n";
  EXPECT_EQ(system.files["out"], expected.substr(0, 128));
}

TEST(Run, WriteFailureKeepsOnlyTheBlocksHandedOver) {
  FakeServices system;
  std::string input;
  for (int i = 0; i < 30; ++i) input += "key=0123456789\n";  // 12 bytes of output a line
  system.files["in"] = input;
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
  const std::string long_line = std::string(300, 'x') + "=v\n";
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
  EXPECT_EQ(locations.size(), std::size(sites));
}

TEST(Run, LinesCostNoAllocationOnceTheStringsHaveGrown) {
  auto allocations_for = [](int lines) {
    FakeServices system;
    for (int i = 0; i < lines; ++i) {
      system.files["in"] += "key=" + std::string(300 - i % 7, 'v') + "\r\n";
    }
    EXPECT_EQ(RunInProcess(system, {"in", "out"}), 0);
    return system.allocations;
  };
  EXPECT_EQ(allocations_for(10), allocations_for(2000));
}

TEST(Run, OutOfMemoryIsReportedWithTheSingleObject) {
  FakeServices system;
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
    failed.faults = {{Op::kWrite, 1, 232}};
    EXPECT_EQ(RunInProcess(failed, {}), 1);
    EXPECT_THAT(failed.standard_error, IsReport("EInOutError", "I/O error 232\\."));
    EXPECT_EQ(failed.Count(Op::kWrite), 3) << "the line once, then the report in two writes";
  }
}

TEST(Run, ReportIsLostWithoutStandardErrorAndTheStatusIsStillOne) {
  FakeServices system;
  system.standard_error_valid = false;
  EXPECT_EQ(RunInProcess(system, {"missing", "out"}), 1);
  EXPECT_EQ(system.standard_error, "");
}

// Every operation and every allocation of a run is made to fail in turn;
// each such run must end in the report for that failure, with the input
// unchanged and the output holding only the blocks handed over before it.

struct Input {
  const char* name;
  std::string data;
};

std::vector<Input> Inputs() {
  std::string around_128 = std::string(125, 'k') + "=v\r\n" + std::string(126, 'q') + "=\n";
  std::string around_255 = "a=" + std::string(253, 'x') + "\n" + std::string(200, 'y') + "=" +
                           std::string(55, 'z') + "\r\n";
  std::string many;
  for (int i = 0; i < 40; ++i)
    many += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  return {
      {"Small", "a=1\nplain\r\nb=2=3\nk=\n"},
      {"Around128", around_128 + "no separator\n" + around_128},
      {"Around255", around_255 + around_255},
      {"CtrlZ", many + "x=1\x1A"
                       "after=2\n"},
      {"NoSeparator", std::string(300, 'n') + "\n"},
  };
}

void PrintTo(const Input& input, std::ostream* out) {
  *out << input.name;
}

struct Outcome {
  int status;
  std::string output;
  bool output_exists;
  int successful_output_writes;
};

const std::string kInputPath = "in";
const std::string kOutputPath = "out";

Outcome RunWith(FakeServices& system, const std::string& input) {
  system.files[kInputPath] = input;
  Outcome outcome;
  outcome.status = RunInProcess(system, {kInputPath, kOutputPath});
  outcome.output_exists = system.files.count(kOutputPath) != 0;
  outcome.output = outcome.output_exists ? system.files[kOutputPath] : "";
  outcome.successful_output_writes = 0;
  for (const auto& write : system.writes) {
    if (write.target == kOutputPath) ++outcome.successful_output_writes;
  }
  EXPECT_EQ(system.files[kInputPath], input) << "the input must never change";
  EXPECT_EQ(system.standard_output, "");
  return outcome;
}

class FaultInjection : public ::testing::TestWithParam<Input> {};

TEST_P(FaultInjection, EveryFailingOperationEndsInItsReport) {
  const std::string& input = GetParam().data;
  FakeServices clean;
  Outcome expected = RunWith(clean, input);
  ASSERT_EQ(expected.status, 0);
  ASSERT_EQ(clean.standard_error, "");

  struct Injection {
    Op op;
    std::int32_t code;
    const char* message;  // a pattern for the report's message
  };
  const Injection injections[] = {
      {Op::kOpenRead, 2, "File not found\\."},      {Op::kOpenRead, 32, "I/O error 32\\."},
      {Op::kOpenWrite, 5, "File access denied\\."}, {Op::kOpenWrite, 32, "I/O error 32\\."},
      {Op::kRead, 1117, "I/O error 1117\\."},       {Op::kWrite, 112, "I/O error 112\\."},
      {Op::kKind, 0, "I/O error 105\\."},           {Op::kClose, 1117, "I/O error 1117\\."},
  };
  for (const Injection& injection : injections) {
    // An input without values makes no write, and so nothing to fail there.
    const int clean_count = clean.Count(injection.op);
    for (int k = 1; k <= clean_count; ++k) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(injection.op)) + " number " +
                   std::to_string(k) + " fails with " + std::to_string(injection.code));
      FakeServices system;
      system.faults = {{injection.op, k, injection.code}};
      Outcome outcome = RunWith(system, input);
      // Every operation a clean run makes is checked: a failed read is never
      // taken as the end of the input, and the input is never closed, so
      // the only close is the output's own.
      EXPECT_EQ(outcome.status, 1);
      EXPECT_THAT(system.standard_error, IsReport("EInOutError", injection.message));
      // Only whole blocks handed over before the failure reach the file.
      EXPECT_EQ(outcome.output,
                expected.output.substr(
                    0, std::min<std::size_t>(expected.output.size(),
                                             128u * outcome.successful_output_writes)));
      if (injection.op == Op::kOpenRead) {
        EXPECT_FALSE(outcome.output_exists);
      }
      EXPECT_EQ(system.allocations_at_exit, system.allocations_at_fault)
          << "nothing may be allocated between the failure and the end";
    }
  }
}

TEST_P(FaultInjection, ShortReadsChangeNothing) {
  const std::string& input = GetParam().data;
  FakeServices clean;
  Outcome expected = RunWith(clean, input);
  for (std::uint32_t limit : {1u, 7u, 127u}) {
    FakeServices system;
    system.read_limit = limit;
    Outcome outcome = RunWith(system, input);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, expected.output);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FaultInjection, ::testing::ValuesIn(Inputs()),
                         [](const ::testing::TestParamInfo<Input>& info) {
                           return std::string(info.param.name);
                         });

// The inputs whose clean run allocates (a line crosses a block); only
// these can meet a failing allocation, so only these are instantiated.
std::vector<Input> InputsThatAllocate() {
  std::vector<Input> inputs;
  for (const Input& input : Inputs()) {
    FakeServices clean;
    if (RunWith(clean, input.data).status == 0 && clean.allocations > 0) inputs.push_back(input);
  }
  return inputs;
}

TEST(AllocatingInputs, AtLeastOneInputMeetsAFailingAllocation) {
  EXPECT_FALSE(InputsThatAllocate().empty());
}

class AllocationFaults : public ::testing::TestWithParam<Input> {};

TEST_P(AllocationFaults, EveryFailingAllocationEndsInTheOutOfMemoryReport) {
  const std::string& input = GetParam().data;
  FakeServices clean;
  ASSERT_EQ(RunWith(clean, input).status, 0);
  const int clean_allocations = clean.allocations;
  ASSERT_GT(clean_allocations, 0);
  for (int k = 1; k <= clean_allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    FakeServices system;
    system.fail_allocation = k;
    Outcome outcome = RunWith(system, input);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(system.standard_error, IsReport("EOutOfMemory", "Out of memory\\."));
    EXPECT_EQ(system.allocations_at_exit, k) << "the report allocates nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, AllocationFaults, ::testing::ValuesIn(InputsThatAllocate()),
                         [](const ::testing::TestParamInfo<Input>& info) {
                           return std::string(info.param.name);
                         });

TEST(FaultInjectionUsage, FailuresOfTheUsagePath) {
  // The usage path asks for the standard-output handle and its kind when it
  // writes, and hands the line to the system before its check.
  {
    FakeServices system;
    system.faults = {{Op::kStandardOutput, 1, 6}};
    EXPECT_EQ(RunInProcess(system, {}), 1);
    EXPECT_THAT(system.standard_error, ::testing::HasSubstr("\r\nI/O error 105.\r\n\r\n"));
  }
  {
    FakeServices system;
    system.faults = {{Op::kKind, 1, 0}};
    EXPECT_EQ(RunInProcess(system, {}), 1);
    EXPECT_THAT(system.standard_error, ::testing::HasSubstr("\r\nI/O error 105.\r\n\r\n"));
  }
  {
    FakeServices system;
    system.faults = {{Op::kWrite, 1, 232}};
    EXPECT_EQ(RunInProcess(system, {}), 1);
    EXPECT_THAT(system.standard_error, ::testing::HasSubstr("\r\nI/O error 232.\r\n\r\n"));
  }
}

}  // namespace
}  // namespace eqtail
