// SPDX-License-Identifier: MIT
// What the end-to-end tests learn from the program file under test itself.
#pragma once

#include <cstdint>
#include <string>

namespace eqtail::support {

// The program file's bytes.
std::string ProgramBytes();

// True when the program is an ELF file for a big-endian machine.
bool ProgramIsBigEndian();

// True when the program is a Windows program for 32-bit x86 (PE, machine
// 0x14C): one that Windows gives 2 GiB of address space.
bool ProgramIs32BitWindows();

// The program's code, as offsets from the start of its image in memory,
// which is what a report's location counts from: the executable segments
// of an ELF file, the executable sections of a Windows program. Empty
// (begin == end) when the file is neither.
struct CodeRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
CodeRange ProgramCodeRange();

// Where a statically linked program finds the character-set modules a
// double-byte locale needs: the folder named in its own C library, as
// "/usr/lib/<triplet>/gconv"; empty for a program that takes them from a
// shared C library.
std::string ProgramCharsetFolder();

}  // namespace eqtail::support
