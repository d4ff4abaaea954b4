// Every operation and every allocation of a run is made to fail in turn;
// each such run must end in the report for that failure, with the input
// unchanged and the output holding only the blocks handed over before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"

namespace eqtail {
namespace {

using testing::FakeServices;
using testing::Op;
using testing::RunInProcess;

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

// Checks the whole report of an EInOutError with `message`.
void ExpectIOReport(const std::string& report, const std::string& message) {
  const std::string head = "Exception EInOutError in module eqtail at ";
  ASSERT_GE(report.size(), head.size() + 8) << report;
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_THAT(report.substr(head.size(), 8), ::testing::MatchesRegex("[0-9A-F]{8}"));
  EXPECT_EQ(report.substr(head.size() + 8), ".\r\n" + message + "\r\n\r\n");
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
    const char* message;
  };
  const Injection injections[] = {
      {Op::kOpenRead, 2, "File not found."},      {Op::kOpenRead, 32, "I/O error 32."},
      {Op::kOpenWrite, 5, "File access denied."}, {Op::kOpenWrite, 32, "I/O error 32."},
      {Op::kRead, 1117, "I/O error 1117."},       {Op::kWrite, 112, "I/O error 112."},
      {Op::kKind, 0, "I/O error 105."},           {Op::kClose, 1117, "I/O error 1117."},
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
      ExpectIOReport(system.standard_error, injection.message);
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

TEST_P(FaultInjection, EveryFailingAllocationEndsInTheOutOfMemoryReport) {
  const std::string& input = GetParam().data;
  FakeServices clean;
  ASSERT_EQ(RunWith(clean, input).status, 0);
  const int clean_allocations = clean.allocations;
  if (clean_allocations == 0) GTEST_SKIP() << "every line fits inside the string itself";
  for (int k = 1; k <= clean_allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    FakeServices system;
    system.fail_allocation = k;
    Outcome outcome = RunWith(system, input);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(system.standard_error,
                ::testing::MatchesRegex("Exception EOutOfMemory in module eqtail at "
                                        "[0-9A-F]{8}\\.\r\nOut of memory\\.\r\n\r\n"));
    EXPECT_EQ(system.allocations_at_exit, k) << "the report allocates nothing";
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
