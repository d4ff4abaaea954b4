// SPDX-License-Identifier: MIT
// The platform layer on Windows: the system's own services, and its own
// error numbers as the codes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace eqtail::platform {
namespace {

HANDLE ToHandle(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
Handle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE || handle == nullptr ? kInvalidHandle
                                                             : reinterpret_cast<Handle>(handle);
}

// Both files: others may read them while they are open, but not write them.
Handle Open(const char* path, DWORD access, DWORD disposition) {
  return FromHandle(CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle Standard(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return FromHandle(handle);
}

// The code of a failure handed to the system: an application's own code
// (bit 29 set), "EQT" in its low bytes.
constexpr DWORD kFailureCode = 0xE0455154;

class Win32Services final : public Services {
 public:
  Handle OpenRead(const char* path) override { return Open(path, GENERIC_READ, OPEN_EXISTING); }

  Handle OpenWrite(const char* path) override { return Open(path, GENERIC_WRITE, CREATE_ALWAYS); }

  bool Read(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) override {
    DWORD count = 0;
    BOOL ok = ReadFile(ToHandle(handle), buffer, size, &count, nullptr);
    *got = ok ? count : 0;
    return ok != FALSE;
  }

  bool Write(Handle handle, const void* buffer, std::uint32_t size) override {
    // A short write is continued until every byte is written or one fails.
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
      DWORD count = 0;
      if (!WriteFile(ToHandle(handle), bytes, size, &count, nullptr)) return false;
      if (count == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      bytes += count;
      size -= count;
    }
    return true;
  }

  bool Close(Handle handle) override { return CloseHandle(ToHandle(handle)) != FALSE; }

  FileKind KindOf(Handle handle) override {
    switch (GetFileType(ToHandle(handle))) {
      case FILE_TYPE_CHAR:
        return FileKind::kCharacter;
      case FILE_TYPE_DISK:
        return FileKind::kDisk;
      case FILE_TYPE_PIPE:
        return FileKind::kPipe;
      default:
        return FileKind::kUnknown;
    }
  }

  Handle StandardOutput() override { return Standard(STD_OUTPUT_HANDLE); }
  Handle StandardError() override { return Standard(STD_ERROR_HANDLE); }
  std::int32_t LastError() override { return static_cast<std::int32_t>(GetLastError()); }

  std::uint32_t ThreadLocale() override { return GetThreadLocale(); }

  bool PlatformId(std::uint32_t* id) override {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version)) return false;
#pragma GCC diagnostic pop
    *id = version.dwPlatformId;
    return true;
  }

  int DoubleByteEnabled() override {
    return GetSystemMetrics(SM_DBCSENABLED);
  }

  bool LocaleAnsiCodePage(std::uint32_t locale, char* text, int size) override {
    return GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, text, size) > 0;
  }

  std::uint32_t AnsiCodePage() override {
    return GetACP();
  }

  bool CodePageLeadBytes(std::uint32_t code_page,
                         std::uint8_t (&ranges)[kLeadByteFieldSize]) override {
    CPINFO info;
    if (!GetCPInfo(code_page, &info)) return false;
    std::memcpy(ranges, info.LeadByte, kLeadByteFieldSize);
    return true;
  }

  const char* CommandLine() override {
    return GetCommandLineA();
  }
  const char* NextCharacter(const char* character) override {
    return CharNextA(character);
  }

  void StartProcess() override {}

  // Outside a debugger the filter starts the system's crash handling (the
  // error-reporting dialog; a debugger under Wine) and no report would be
  // written, so the filter is asked only while a debugger is attached.
  void OfferFailureToSystem(const void* failure_address) override {
    if (!IsDebuggerPresent()) return;
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kFailureCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = const_cast<void*>(failure_address);
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    if (UnhandledExceptionFilter(&pointers) == EXCEPTION_CONTINUE_SEARCH) {
      // Left to the system: raised where nothing handles it.
      RaiseException(kFailureCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
  }

  bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start) override {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT) {
      return false;
    }
    auto module = static_cast<HMODULE>(region.AllocationBase);
    DWORD length = GetModuleFileNameA(module, path, static_cast<DWORD>(size));
    if (length == 0) return false;
    path[length < size ? length : size - 1] = '\0';
    *start = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    return true;
  }

  std::size_t ExecutablePath(char* path, std::size_t size) override {
    DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(size));
    if (size == 0) return 0;
    if (length >= size) length = static_cast<DWORD>(size - 1);
    path[length] = '\0';
    return length;
  }

  void ConvertReport(char* text, std::size_t) override {
    CharToOemA(text, text);
  }

  [[noreturn]] void Exit(int status) override {
    ExitProcess(static_cast<UINT>(status));
  }
};

// Constant-initialized: no guard to test on every use.
constinit Win32Services g_services;

}  // namespace

Services& SystemServices() {
  return g_services;
}

// Large blocks come from the C runtime's heap, which grows them as it can.
void* MapPages(std::size_t size) {
  return std::malloc(size);
}

void* RemapPages(void* block, std::size_t, std::size_t new_size) {
  return std::realloc(block, new_size);
}

void UnmapPages(void* block, std::size_t) {
  std::free(block);
}

}  // namespace eqtail::platform
