// SPDX-License-Identifier: MIT
// The platform layer: the only way the program reaches the operating system.
//
// One portable interface; each operating system implements it in a file of
// its own. Tests install a substitute with SetServices() to inject failures.
// The interface uses no operating-system types: handles are opaque integers,
// error numbers follow the Windows numbering on every platform (the POSIX
// implementation translates errno), and paths are NUL-terminated byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace eqtail::platform {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// The kind of an opened handle, as far as the text channels care.
enum class FileKind { kUnknown, kDisk, kCharacter, kPipe };

// Error numbers the program itself names (Windows numbering).
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorPathNotFound = 3;
inline constexpr std::int32_t kErrorTooManyOpenFiles = 4;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorSharingViolation = 32;
inline constexpr std::int32_t kErrorBrokenPipe = 109;

// Identifies the operating-system family to the locale start-up; 2 is the
// Windows NT family, which every implementation reports.
inline constexpr std::uint32_t kPlatformNT = 2;

// Separates folders from file names in the paths the system gives.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Size of a code page's lead-byte field: up to six (low, high) ranges.
inline constexpr std::size_t kLeadByteFieldSize = 12;

class Services {
 public:
  virtual ~Services() = default;

  // --- File services. A failed call answers kInvalidHandle or false and
  // leaves its error number for LastError().

  // Opens an existing file for reading. Others may read it but not write it.
  virtual Handle OpenRead(const char* path) = 0;
  // Creates the file or truncates it to length 0, for writing. Others may
  // read it but not write it. Where the system names the descriptors a
  // process holds by path (/dev/stdout), such a path is that descriptor,
  // for reading as for writing: neither opened anew nor truncated. Fails
  // with kErrorSharingViolation, changing nothing and without waiting, when
  // the path reaches a file this process holds open for reading, as far as
  // the system lets that be known (each implementation says which aliases
  // it knows).
  virtual Handle OpenWrite(const char* path) = 0;
  // Reads up to `size` bytes; *got is 0 at the end of the data.
  virtual bool Read(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) = 0;
  // Writes `size` bytes. Success means every byte was accepted.
  virtual bool Write(Handle handle, const void* buffer, std::uint32_t size) = 0;
  virtual bool Close(Handle handle) = 0;
  virtual FileKind KindOf(Handle handle) = 0;
  // The process's standard handles; kInvalidHandle when there is none.
  virtual Handle StandardOutput() = 0;
  virtual Handle StandardError() = 0;
  // The error number of the last failed call of this interface.
  virtual std::int32_t LastError() = 0;

  // --- Character-set services, for the double-byte start-up.

  // The user's locale as a Windows locale identifier; 0 when unknown.
  virtual std::uint32_t ThreadLocale() = 0;
  // The platform identifier; false when the version query fails.
  virtual bool PlatformId(std::uint32_t* id) = 0;
  // Nonzero when double-byte character sets are enabled.
  virtual int DoubleByteEnabled() = 0;
  // The default ANSI code page of `locale` as decimal text, NUL-terminated,
  // in at most `size` bytes; false when the query fails.
  virtual bool LocaleAnsiCodePage(std::uint32_t locale, char* text, int size) = 0;
  // The system's ANSI code page.
  virtual std::uint32_t AnsiCodePage() = 0;
  // The lead-byte ranges of a code page; false when the page is unknown.
  virtual bool CodePageLeadBytes(std::uint32_t code_page,
                                 std::uint8_t (&ranges)[kLeadByteFieldSize]) = 0;

  // --- Process services.

  // The command line as one string, where the system hands the program its
  // arguments that way (Windows); nullptr where it hands them as a list.
  virtual const char* CommandLine() = 0;
  // The character after `character` in the ANSI code page: a double-byte
  // character is passed over whole.
  virtual const char* NextCharacter(const char* character) = 0;

  // Puts the process in the state the program expects before it opens
  // anything: failed writes (to a pipe whose reader has gone, past the
  // file-size limit) report an error instead of ending the process, and no
  // file the program opens takes the place of a closed standard handle,
  // which stays missing for StandardOutput() and StandardError(), and
  // which no path (/dev/stdout, say) opens.
  virtual void StartProcess() = 0;
  // Where the system has an unhandled-exception filter and a debugger is
  // attached, offers the failure at `failure_address` to that filter first;
  // when it answers that the search for a handler is to go on, the system
  // takes the failure and this does not return. Outside a debugger, and on
  // systems without such a filter, it does nothing: the report follows.
  virtual void OfferFailureToSystem(const void* failure_address) = 0;
  // The loaded module that holds `address`: its path (NUL-terminated, cut to
  // `size` - 1 bytes) and its start address. False when none holds it.
  virtual bool ModuleOf(const void* address, char* path, std::size_t size,
                        std::uintptr_t* start) = 0;
  // The path of the program's own executable, NUL-terminated; its length.
  virtual std::size_t ExecutablePath(char* path, std::size_t size) = 0;
  // Converts the failure report, in place, to the console's code page.
  virtual void ConvertReport(char* text, std::size_t length) = 0;
  // Ends the process with `status`.
  [[noreturn]] virtual void Exit(int status) = 0;
};

namespace detail {
// The services in use; nullptr until the first question, which installs
// the system's own.
extern Services* g_current;
Services& InstallSystemServices();
}  // namespace detail

// The services in use: the operating system's own unless a test replaced
// them. Asked for every block: a load and a branch.
inline Services& Current() {
  Services* current = detail::g_current;
  return current != nullptr ? *current : detail::InstallSystemServices();
}
// Installs `services` (nullptr restores the operating system's) and returns
// the previous one.
Services* SetServices(Services* services);
// The operating system's own services.
Services& SystemServices();

// Memory for a large block, in pages of its own: mapped by itself, with
// huge pages asked for where the system has them (madvise MADV_HUGEPAGE,
// Documentation/admin-guide/mm/transhuge.rst: only the 2 MiB-aligned parts
// of the mapping can be huge, so the 64 MB line of the benchmark takes
// some 600 to 850 faults where 4 KiB pages take about 17,000), and grown
// by remapping: on
// Linux mremap, which may move the block but copies none of it; where the
// system has no such call (Windows), realloc, which copies. nullptr when
// the system gives no memory; a failed remap leaves the block as it was.
// Tests fail these through the memory routines' hook.
void* MapPages(std::size_t size);
void* RemapPages(void* block, std::size_t size, std::size_t new_size);
void UnmapPages(void* block, std::size_t size);

}  // namespace eqtail::platform
