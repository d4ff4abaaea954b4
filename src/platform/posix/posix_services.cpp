// SPDX-License-Identifier: MIT
// The platform layer on POSIX systems (Linux): the services, each handed
// to the file, locale or process part of the layer.
#include <unistd.h>

#include <charconv>

#include "platform/platform.h"
#include "platform/posix/error_map.h"
#include "platform/posix/files.h"
#include "platform/posix/locale.h"
#include "platform/posix/process.h"

namespace eqtail::platform {
namespace {

class PosixServices final : public Services {
 public:
  Handle OpenRead(const char* path) override { return posix::OpenFileForReading(path); }
  Handle OpenWrite(const char* path) override { return posix::OpenFileForWriting(path); }
  bool Read(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) override {
    return posix::ReadFile(handle, buffer, size, got);
  }
  bool Write(Handle handle, const void* buffer, std::uint32_t size) override {
    return posix::WriteFile(handle, buffer, size);
  }
  bool Close(Handle handle) override { return posix::CloseFile(handle); }
  FileKind KindOf(Handle handle) override { return posix::KindOfFile(handle); }
  Handle StandardOutput() override { return posix::StandardHandle(STDOUT_FILENO); }
  Handle StandardError() override { return posix::StandardHandle(STDERR_FILENO); }
  std::int32_t LastError() override { return posix::LastError(); }

  std::uint32_t ThreadLocale() override { return posix::UserLocaleIdentifier(); }
  bool PlatformId(std::uint32_t* id) override {
    *id = kPlatformNT;
    return true;
  }
  int DoubleByteEnabled() override {
    std::uint8_t ranges[kLeadByteFieldSize];
    return posix::LeadByteRanges(posix::UserCodePage(), ranges) && ranges[0] != 0 ? 1 : 0;
  }
  bool LocaleAnsiCodePage(std::uint32_t, char* text, int size) override {
    if (size <= 0) return false;
    auto [end, error] = std::to_chars(text, text + size - 1, posix::UserCodePage());
    if (error != std::errc()) return false;
    *end = '\0';
    return true;
  }
  std::uint32_t AnsiCodePage() override { return posix::UserCodePage(); }
  bool CodePageLeadBytes(std::uint32_t code_page,
                         std::uint8_t (&ranges)[kLeadByteFieldSize]) override {
    return posix::LeadByteRanges(code_page, ranges);
  }

  // The arguments come as a list (argv).
  const char* CommandLine() override { return nullptr; }
  const char* NextCharacter(const char* character) override { return character + 1; }
  void StartProcess() override { posix::StartProcess(); }
  // No unhandled-exception filter here: the report always follows.
  void OfferFailureToSystem(const void*) override {}
  bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start) override {
    return posix::ModuleOf(address, path, size, start);
  }
  std::size_t ExecutablePath(char* path, std::size_t size) override {
    return posix::ExecutablePath(path, size);
  }
  // Terminals here take the program's bytes as they are.
  void ConvertReport(char*, std::size_t) override {}
  [[noreturn]] void Exit(int status) override { _exit(status); }
};

// Constant-initialized: no guard to test on every use.
constinit PosixServices g_services;

}  // namespace

Services& SystemServices() {
  return g_services;
}

}  // namespace eqtail::platform
