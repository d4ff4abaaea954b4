// SPDX-License-Identifier: MIT
// The shape of the failure report, for tests that read one.
#pragma once

#include <gmock/gmock.h>

#include <string>

namespace eqtail::support {

// "Exception <class> in module <module> at <8 hex digits>.\r\n<message>\r\n\r\n",
// where `message_pattern` is a regular expression for the message with its
// full stop.
inline ::testing::Matcher<std::string> IsReport(const std::string& module,
                                                const std::string& class_name,
                                                const std::string& message_pattern) {
  return ::testing::MatchesRegex("Exception " + class_name + " in module " + module +
                                 " at [0-9A-F]{8}\\.\r\n" + message_pattern + "\r\n\r\n");
}

// The eight digits of a report's location, or "" when there are none.
inline std::string Location(const std::string& report) {
  std::size_t at = report.find(" at ");
  return at == std::string::npos ? "" : report.substr(at + 4, 8);
}

}  // namespace eqtail::support
