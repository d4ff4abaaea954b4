// SPDX-License-Identifier: MIT
// The argument list, from the system's list or from one command-line string.
#include <gtest/gtest.h>

#include <string>

#include "run/arguments.h"
#include "run/driver.h"
#include "support/fake_platform.h"

namespace eqtail {
namespace {

using support::FakeServices;

const std::string kUsage = std::string(kUsageLine) + "\r\n";

// Dropping the empty entries closes the gaps: "in" and "out" stand second and fourth in the list
// but count as the first and second argument.
TEST(Arguments, EmptyArgumentsTakeNoPosition) {
  FakeServices system;
  system.files["in"] = "a=1\n";
  EXPECT_EQ(RunInProcess(system, {"", "in", "", "out", ""}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n");
}

TEST(Arguments, ArgumentsFromACommandLineString) {
  FakeServices system;
  system.files["my in"] = "a=1\n";
  system.use_command_line = true;
  // Quotes keep the spaces inside a word, the leading program path is no argument, and the quoted
  // empty word is dropped, which leaves "my in" and "out".
  system.command_line = "\"C:\\eq tail.exe\" \"\" \"my in\" out";
  EXPECT_EQ(RunInProcess(system, {}), 0);
  EXPECT_EQ(system.files["out"], "1\r\n");

  FakeServices usage;
  usage.use_command_line = true;
  // Only "in" is left once the empty word is dropped, so the usage line is printed; the complete
  // pair in argv would have hidden a wrong source.
  usage.command_line = "eqtail in \"\"";
  EXPECT_EQ(RunInProcess(usage, {"in", "out"}), 0);  // argv is not looked at
  EXPECT_EQ(usage.standard_output, kUsage);
}

TEST(Arguments, TheCommandLineIsSplitOncePerRun) {
  FakeServices system;
  system.use_command_line = true;
  system.command_line = "eqtail.exe in out";
  SetArgumentList(0, nullptr);
  EXPECT_EQ(ArgumentCount(), 2u);
  EXPECT_EQ(ArgumentAt(1), "in");
  EXPECT_EQ(ArgumentAt(2), "out");
  // Positions start at 1, and one past the last gives an empty string.
  EXPECT_EQ(ArgumentAt(3), "");
  EXPECT_EQ(system.command_line_asked, 1);

  // A new run splits afresh.
  system.command_line = "eqtail.exe one";
  SetArgumentList(0, nullptr);
  EXPECT_EQ(ArgumentCount(), 1u);
  // The count goes from 1 to 2 because the second SetArgumentList discards the earlier split.
  EXPECT_EQ(system.command_line_asked, 2);
}

TEST(Arguments, FromTheSystemsListEmptyOnesDropped) {
  FakeServices system;
  const char* const argv[] = {"eqtail", "", "a", "", "b", ""};
  SetArgumentList(6, argv);
  EXPECT_EQ(ArgumentCount(), 2u);
  EXPECT_EQ(ArgumentAt(1), "a");
  EXPECT_EQ(ArgumentAt(2), "b");
  EXPECT_EQ(ArgumentAt(3), "");
}

}  // namespace
}  // namespace eqtail
