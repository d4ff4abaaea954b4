// SPDX-License-Identifier: MIT
// The POSIX layer's translation of errno values, and the documents that show it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/error_map.h"
#include "support/files.h"

namespace eqtail::platform::posix {
namespace {

TEST(TranslateErrno, MapsToTheWindowsNumbering) {
  const std::pair<int, std::int32_t> rows[] = {
      {ENOENT, 2},         {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {EMFILE, 4},
      {EACCES, 5},         {EPERM, 5},       {EISDIR, 5},       {ENOSPC, 112},
      {EFBIG, 223},        {EPIPE, 232},     {EIO, 1117},       {ENETDOWN, 10050},
      {ECONNRESET, 10054}, {EISCONN, 10056}, {EAGAIN, EAGAIN},  {ENOTEMPTY, ENOTEMPTY},
  };
  for (const auto& [errno_value, code] : rows) {
    EXPECT_EQ(TranslateErrno(errno_value), code) << errno_value;
  }
}

TEST(TranslateErrno, EachRowIsKeyedOnTheErrnoItNames) {
  for (const ErrnoRow& row : ErrnoTable()) {
    const char* name = strerrorname_np(row.errno_value);
    EXPECT_STREQ(name != nullptr ? name : "(none)", row.name) << row.errno_value;
  }
}

// The codes whose meaning is the program's own: the messages of the table
// (2 to 5, 100, 101, 106) and the run-time codes (102 to 105).
bool IsProgramCode(std::int32_t code) {
  return (code >= 2 && code <= 5) || (code >= 100 && code <= 106);
}

TEST(TranslateErrno, NoSystemErrorPassesAsOneOfTheProgramsOwnCodes) {
  // Every errno value this system names.
  int named = 0;
  for (int errno_value = 1; errno_value < 4096; ++errno_value) {
    const char* name = strerrorname_np(errno_value);
    if (name == nullptr) continue;
    ++named;
    std::int32_t code = TranslateErrno(errno_value);
    SCOPED_TRACE(std::string(name) + " -> " + std::to_string(code));
    bool translated = false;
    for (const ErrnoRow& row : ErrnoTable()) translated |= row.errno_value == errno_value;
    if (!translated) {
      EXPECT_EQ(code, errno_value);
      EXPECT_FALSE(IsProgramCode(code)) << "passes unchanged";
    }
    // Deliberate translations may give a table message, never a run-time
    // code or a message that no step of the program leaves.
    EXPECT_FALSE(code >= 100 && code <= 106);
  }
  EXPECT_GT(named, 100);
}

// The (errno name, code) pairs a document shows.
using DocumentedPairs = std::set<std::pair<std::string, std::int32_t>>;

// Adds every errno name in `cell` (a word of capitals and digits that
// begins with E) under `code`.
void AddNames(const std::string& cell, std::int32_t code, DocumentedPairs* pairs) {
  auto is_name_byte = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < cell.size();) {
    std::size_t end = i;
    while (end < cell.size() && is_name_byte(cell[end])) ++end;
    if (end - i >= 3 && cell[i] == 'E') pairs->insert({cell.substr(i, end - i), code});
    i = end == i ? i + 1 : end;
  }
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string Trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(' ');
  std::size_t end = text.find_last_not_of(' ');
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, separator);) cells.push_back(Trimmed(cell));
  return cells;
}

std::string ReadSource(const std::string& relative) {
  return support::ReadWholeFile(std::string(EQTAIL_SOURCE_DIR) + "/" + relative);
}

// README: the table rows "| names | code | message |" whose code is a number.
DocumentedPairs ReadmePairs() {
  DocumentedPairs pairs;
  std::istringstream readme(ReadSource("README.md"));
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells = Split(line, '|');  // "", names, code, message
    if (cells.size() == 4 && IsNumber(cells[2])) AddNames(cells[1], std::stoi(cells[2]), &pairs);
  }
  return pairs;
}

// Manual page: the rows "names<TAB>code" of its table.
DocumentedPairs ManualPagePairs() {
  DocumentedPairs pairs;
  std::istringstream page(ReadSource("docs/eqtail.1"));
  bool in_table = false;
  for (std::string line; std::getline(page, line);) {
    if (line == ".TS" || line == ".TE") in_table = line == ".TS";
    std::vector<std::string> cells = Split(line, '\t');
    if (in_table && cells.size() == 2 && IsNumber(cells[1])) {
      AddNames(cells[0], std::stoi(cells[1]), &pairs);
    }
  }
  return pairs;
}

TEST(ErrnoTable, TheReadmeAndTheManualPageShowExactlyTheCodesTable) {
  DocumentedPairs expected;
  for (const ErrnoRow& row : ErrnoTable()) {
    EXPECT_EQ(TranslateErrno(row.errno_value), row.code) << row.name;
    expected.insert({row.name, row.code});
  }
  // Where the folder is missing, the layer makes ENOENT a 3.
  expected.insert({"ENOENT", 3});
  EXPECT_EQ(ReadmePairs(), expected);
  EXPECT_EQ(ManualPagePairs(), expected);
}

}  // namespace
}  // namespace eqtail::platform::posix
