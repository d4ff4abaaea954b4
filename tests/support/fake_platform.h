// SPDX-License-Identifier: MIT
// An in-memory stand-in for the platform layer: files, standard handles,
// locale answers, and failures injected at the Nth operation of a kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace eqtail::support {

enum class Op { kOpenRead, kOpenWrite, kRead, kWrite, kClose, kKind, kStandardOutput, kCount };

// Thrown by the fake Exit so a whole run can be driven inside a test.
struct ProcessExit {
  int status;
};

class FakeServices : public platform::Services {
 public:
  struct Fault {
    Op op;
    int nth;  // from 1
    std::int32_t code;
  };
  struct WriteRecord {
    std::string target;  // a path, or "<stdout>" / "<stderr>"
    std::uint32_t size;
  };

  FakeServices();
  ~FakeServices() override;

  // Disk files by path.
  std::map<std::string, std::string> files;
  std::string standard_output;
  std::string standard_error;
  bool standard_output_valid = true;
  platform::FileKind standard_output_kind = platform::FileKind::kPipe;
  bool standard_error_valid = true;
  // The kind a file opened for writing reports, by path (a disk file when
  // the path is not listed).
  std::map<std::string, platform::FileKind> kinds;

  std::vector<Fault> faults;
  std::vector<WriteRecord> writes;
  int counts[static_cast<int>(Op::kCount)] = {};
  // Largest count a read delivers (0: no limit).
  std::uint32_t read_limit = 0;
  // Largest counts of successive reads, taken in turn and from the start
  // again, as a pipe delivers what its writer wrote (none: read_limit).
  std::vector<std::uint32_t> read_sizes;
  std::size_t reads_done = 0;

  // Locale answers.
  std::uint32_t thread_locale = 0;
  bool platform_id_ok = true;
  std::uint32_t platform_id = platform::kPlatformNT;
  int double_byte_enabled = 0;
  bool locale_code_page_ok = true;
  std::string locale_code_page = "1252";
  std::uint32_t ansi_code_page = 1252;
  bool code_page_info_ok = true;
  std::uint8_t lead_byte_ranges[platform::kLeadByteFieldSize] = {};
  std::vector<std::uint32_t> code_pages_asked;

  // Module answers.
  bool module_found = true;
  std::string module_path = "/usr/bin/eqtail";
  std::uintptr_t module_start = 0x1000;
  std::string executable_path = "/usr/bin/eqtail";

  // Allocations the program makes during a run (the fake's own are not
  // counted); the one numbered fail_allocation (from 1) fails.
  int allocations = 0;
  int fail_allocation = 0;
  // The allocation count when the first failure was injected (-1: none),
  // and when the process ended: equal when the failure path allocates nothing.
  int allocations_at_fault = -1;
  int allocations_at_exit = -1;

  int Count(Op op) const { return counts[static_cast<int>(op)]; }

  platform::Handle OpenRead(const char* path) override;
  platform::Handle OpenWrite(const char* path) override;
  bool Read(platform::Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) override;
  bool Write(platform::Handle handle, const void* buffer, std::uint32_t size) override;
  bool Close(platform::Handle handle) override;
  platform::FileKind KindOf(platform::Handle handle) override;
  platform::Handle StandardOutput() override;
  platform::Handle StandardError() override;
  std::int32_t LastError() override { return last_error_; }
  std::uint32_t ThreadLocale() override { return thread_locale; }
  bool PlatformId(std::uint32_t* id) override;
  int DoubleByteEnabled() override { return double_byte_enabled; }
  bool LocaleAnsiCodePage(std::uint32_t locale, char* text, int size) override;
  std::uint32_t AnsiCodePage() override { return ansi_code_page; }
  bool CodePageLeadBytes(std::uint32_t code_page,
                         std::uint8_t (&ranges)[platform::kLeadByteFieldSize]) override;
  void StartProcess() override;
  // Set to hand the program one command-line string instead of argv.
  std::string command_line;
  bool use_command_line = false;
  int command_line_asked = 0;
  const char* CommandLine() override {
    ++command_line_asked;
    return use_command_line ? command_line.c_str() : nullptr;
  }
  const char* NextCharacter(const char* character) override { return character + 1; }
  // Failures offered to the system; when it is to take them, the process
  // ends there with status kTakenBySystem.
  static constexpr int kTakenBySystem = -1;
  int failures_offered = 0;
  bool system_takes_failures = false;
  void OfferFailureToSystem(const void*) override;
  bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start) override;
  std::size_t ExecutablePath(char* path, std::size_t size) override;
  void ConvertReport(char*, std::size_t) override {}
  [[noreturn]] void Exit(int status) override;

 private:
  struct OpenFile {
    std::string path;
    bool for_writing;
    std::size_t offset;
  };
  static constexpr platform::Handle kStdOutHandle = 1;
  static constexpr platform::Handle kStdErrHandle = 2;

  // Counts the operation; true (with the error left) when it is to fail.
  bool Fails(Op op);
  std::string& Target(platform::Handle handle, std::string* name);

  std::map<platform::Handle, OpenFile> open_;
  platform::Handle next_handle_ = 10;
  std::int32_t last_error_ = 0;
  platform::Services* previous_;
};

// Runs the whole program on `args` (without the program's own path) and
// returns its exit status. It runs over whatever services are installed;
// asking for the fake, which installs itself, keeps a test from running
// the real system by mistake.
int RunInProcess(FakeServices& system, const std::vector<std::string>& args);

}  // namespace eqtail::support
