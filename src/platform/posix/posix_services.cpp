// The platform layer on POSIX systems (Linux).
#include <fcntl.h>
#include <langinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/error_map.h"
#include "platform/posix/write_all.h"

namespace eqtail::platform {
namespace {

thread_local std::int32_t t_last_error = 0;

void SetError(std::int32_t code) {
  t_last_error = code;
}
void SetErrno(int errno_value) {
  t_last_error = posix::TranslateErrno(errno_value);
}

// ENOENT means "file not found" (2) when the folder that should hold the
// file exists, and "path not found" (3) when it does not.
void SetNotFound(const char* path) {
  char folder[4096];
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    SetError(kErrorFileNotFound);
    return;
  }
  std::size_t length = static_cast<std::size_t>(slash - path);
  if (length == 0) length = 1;  // "/name": the folder is the root
  if (length >= sizeof folder) {
    SetError(kErrorPathNotFound);
    return;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  struct stat info;
  bool folder_exists = stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
  SetError(folder_exists ? kErrorFileNotFound : kErrorPathNotFound);
}

void SetOpenError(int errno_value, const char* path) {
  if (errno_value == ENOENT) {
    SetNotFound(path);
  } else {
    SetErrno(errno_value);
  }
}

// Closes `fd` after a failed step, keeping that step's error number.
Handle Abandon(int fd, std::int32_t code) {
  close(fd);
  SetError(code);
  return kInvalidHandle;
}

// The regular files this process holds open for reading, by identity, so
// that opening one of them for writing is refused whatever path reaches it.
struct FileIdentity {
  int fd;
  dev_t device;
  ino_t inode;
};
constexpr int kMaxReaders = 64;
FileIdentity g_readers[kMaxReaders];
int g_reader_count = 0;

void RememberReader(int fd, const struct stat& info) {
  if (g_reader_count < kMaxReaders) g_readers[g_reader_count++] = {fd, info.st_dev, info.st_ino};
}

void ForgetReader(int fd) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].fd == fd) {
      g_readers[i] = g_readers[--g_reader_count];
      return;
    }
  }
}

bool HeldForReading(const struct stat& info) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].device == info.st_dev && g_readers[i].inode == info.st_ino) return true;
  }
  return false;
}

// Emulates the share mode "others may read, not write" with an advisory
// lock taken without waiting. A file system that refuses locks is no error.
bool LockConflicts(int fd, int operation) {
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK;
  }
  return false;
}

long SystemWrite(int fd, const void* bytes, unsigned long size, int* error) {
  ssize_t count = write(fd, bytes, size);
  if (count < 0) *error = errno;
  return count;
}

// The standard descriptors (0, 1, 2) that were closed when the process
// started. They are filled with /dev/null so that no file the program opens
// takes their place, and still count as missing: a report meant for a closed
// standard error must not land in whatever holds descriptor 2.
bool g_standard_closed[3] = {};

bool DescriptorOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

void FillClosedStandardDescriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (DescriptorOpen(fd)) continue;
    g_standard_closed[fd] = true;
    // open() takes the lowest free descriptor, which is this one: those
    // below it are open by now.
    int filler = open("/dev/null", O_RDWR | O_NOCTTY);
    if (filler >= 0 && filler != fd) close(filler);
  }
}

void IgnoreSignal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

// --- Locale queries.

struct LanguageRow {
  const char* code;
  std::uint32_t primary;
};

// ISO 639 language codes and their Windows primary language identifiers.
constexpr LanguageRow kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D},
    {"th", 0x1E}, {"tr", 0x1F},
};
// Languages the table lacks: the invariant language, which is not Western.
constexpr std::uint32_t kOtherLanguage = 0x7F;
constexpr std::uint32_t kSublangDefault = 0x01;

struct CodePageRow {
  const char* codeset;
  std::uint32_t code_page;
};

constexpr CodePageRow kCodePages[] = {
    {"SHIFT_JIS", 932},
    {"SHIFT-JIS", 932},
    {"SJIS", 932},
    {"WINDOWS-31J", 932},
    {"CP932", 932},
    {"GBK", 936},
    {"GB2312", 936},
    {"CP936", 936},
    {"CP949", 949},
    {"UHC", 949},
    {"EUC-KR", 949},
    {"BIG5", 950},
    {"BIG5-HKSCS", 950},
    {"CP950", 950},
    {"UTF-8", 65001},
    {"ISO-8859-1", 28591},
    {"ANSI_X3.4-1968", 20127},
};
// Every other codeset: a single-byte code page.
constexpr std::uint32_t kWesternCodePage = 1252;

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The user's locale name for character handling (LC_ALL, LC_CTYPE, LANG).
const char* UserLocaleName() {
  const char* name = std::setlocale(LC_CTYPE, "");
  return name != nullptr ? name : "C";
}

std::uint32_t UserCodePage() {
  UserLocaleName();
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return kWesternCodePage;
  for (const CodePageRow& row : kCodePages) {
    if (SameText(codeset, row.codeset)) return row.code_page;
  }
  return kWesternCodePage;
}

void WriteDecimal(std::uint32_t value, char* text, int size) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int i = 0;
  while (count > 0 && i < size - 1) text[i++] = digits[--count];
  text[i] = '\0';
}

struct ModuleSearch {
  std::uintptr_t address;
  const char* name;
  std::uintptr_t start;
  bool found;
};

int FindModule(struct dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  bool holds = false;
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    if (begin < lowest) lowest = begin;
    if (search->address >= begin && search->address < begin + header.p_memsz) holds = true;
  }
  if (!holds) return 0;
  search->name = info->dlpi_name;
  search->start = lowest & ~static_cast<std::uintptr_t>(getpagesize() - 1);
  search->found = true;
  return 1;
}

std::size_t CopyPath(const char* source, char* path, std::size_t size) {
  std::size_t length = std::strlen(source);
  if (length >= size) length = size - 1;
  std::memcpy(path, source, length);
  path[length] = '\0';
  return length;
}

class PosixServices final : public Services {
 public:
  Handle OpenRead(const char* path) override {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      SetOpenError(errno, path);
      return kInvalidHandle;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) return Abandon(fd, posix::TranslateErrno(errno));
    if (S_ISDIR(info.st_mode)) return Abandon(fd, kErrorAccessDenied);
    if (S_ISREG(info.st_mode)) {
      if (LockConflicts(fd, LOCK_SH)) return Abandon(fd, kErrorSharingViolation);
      RememberReader(fd, info);
    }
    return fd;
  }

  Handle OpenWrite(const char* path) override {
    // Opened without truncation: the file may only change once it is known
    // not to be a file that is open for reading.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      SetOpenError(errno, path);
      return kInvalidHandle;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) return Abandon(fd, posix::TranslateErrno(errno));
    if (S_ISREG(info.st_mode)) {
      if (HeldForReading(info)) return Abandon(fd, kErrorSharingViolation);
      if (LockConflicts(fd, LOCK_EX)) return Abandon(fd, kErrorSharingViolation);
      if (info.st_size != 0 && ftruncate(fd, 0) != 0) {
        return Abandon(fd, posix::TranslateErrno(errno));
      }
    }
    return fd;
  }

  bool Read(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) override {
    ssize_t count;
    do {
      count = read(static_cast<int>(handle), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      *got = 0;
      SetErrno(errno);
      return false;
    }
    *got = static_cast<std::uint32_t>(count);
    return true;
  }

  bool Write(Handle handle, const void* buffer, std::uint32_t size) override {
    int error = posix::WriteAll(static_cast<int>(handle), buffer, size, &SystemWrite);
    if (error == 0) return true;
    SetErrno(error);
    return false;
  }

  bool Close(Handle handle) override {
    int fd = static_cast<int>(handle);
    ForgetReader(fd);
    // On Linux the descriptor is released even when close reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
      SetErrno(errno);
      return false;
    }
    return true;
  }

  FileKind KindOf(Handle handle) override {
    struct stat info;
    if (fstat(static_cast<int>(handle), &info) != 0) {
      SetErrno(errno);
      return FileKind::kUnknown;
    }
    if (S_ISCHR(info.st_mode)) return FileKind::kCharacter;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileKind::kPipe;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::kDisk;
    return FileKind::kUnknown;
  }

  Handle StandardOutput() override { return Standard(STDOUT_FILENO); }
  Handle StandardError() override { return Standard(STDERR_FILENO); }
  std::int32_t LastError() override { return t_last_error; }

  std::uint32_t ThreadLocale() override {
    const char* name = UserLocaleName();
    if (SameText(name, "C") || SameText(name, "POSIX") || (name[0] == 'C' && name[1] == '.')) {
      return 0;
    }
    char language[4] = {};
    int length = 0;
    while (length < 3 && name[length] >= 'a' && name[length] <= 'z') {
      language[length] = name[length];
      ++length;
    }
    std::uint32_t primary = kOtherLanguage;
    for (const LanguageRow& row : kLanguages) {
      if (std::strcmp(language, row.code) == 0) primary = row.primary;
    }
    return (kSublangDefault << 10) | primary;
  }

  bool PlatformId(std::uint32_t* id) override {
    *id = kPlatformNT;
    return true;
  }

  int DoubleByteEnabled() override {
    std::uint8_t ranges[kLeadByteFieldSize];
    return CodePageLeadBytes(UserCodePage(), ranges) && ranges[0] != 0 ? 1 : 0;
  }

  bool LocaleAnsiCodePage(std::uint32_t, char* text, int size) override {
    if (size <= 0) return false;
    WriteDecimal(UserCodePage(), text, size);
    return true;
  }

  std::uint32_t AnsiCodePage() override { return UserCodePage(); }

  bool CodePageLeadBytes(std::uint32_t code_page,
                         std::uint8_t (&ranges)[kLeadByteFieldSize]) override {
    std::memset(ranges, 0, sizeof ranges);
    if (code_page == 0) code_page = UserCodePage();
    switch (code_page) {
      case 932:
        ranges[0] = 0x81, ranges[1] = 0x9F, ranges[2] = 0xE0, ranges[3] = 0xFC;
        return true;
      case 936:
      case 949:
      case 950:
        ranges[0] = 0x81, ranges[1] = 0xFE;
        return true;
      default:
        for (const CodePageRow& row : kCodePages) {
          if (row.code_page == code_page) return true;
        }
        return code_page == kWesternCodePage;
    }
  }

  // The arguments come as a list (argv).
  const char* CommandLine() override { return nullptr; }
  const char* NextCharacter(const char* character) override { return character + 1; }

  void StartProcess() override {
    FillClosedStandardDescriptors();
    // A write to a pipe whose reader has gone, or past the file-size limit,
    // must fail like any other write (and be reported), not kill the
    // process silently.
    IgnoreSignal(SIGPIPE);
    IgnoreSignal(SIGXFSZ);
  }

  bool ModuleOf(const void* address, char* path, std::size_t size, std::uintptr_t* start) override {
    ModuleSearch search = {reinterpret_cast<std::uintptr_t>(address), nullptr, 0, false};
    dl_iterate_phdr(FindModule, &search);
    if (!search.found) return false;
    if (search.name == nullptr || search.name[0] == '\0') {
      if (ExecutablePath(path, size) == 0) return false;
    } else {
      CopyPath(search.name, path, size);
    }
    *start = search.start;
    return true;
  }

  std::size_t ExecutablePath(char* path, std::size_t size) override {
    if (size == 0) return 0;
    ssize_t length = readlink("/proc/self/exe", path, size - 1);
    if (length < 0) length = 0;
    path[length] = '\0';
    return static_cast<std::size_t>(length);
  }

  // Terminals here take the program's bytes as they are.
  void ConvertReport(char*, std::size_t) override {}

  [[noreturn]] void Exit(int status) override { _exit(status); }

 private:
  static Handle Standard(int fd) {
    if (g_standard_closed[fd] || !DescriptorOpen(fd)) {
      SetErrno(EBADF);
      return kInvalidHandle;
    }
    return fd;
  }
};

}  // namespace

Services& SystemServices() {
  static PosixServices services;
  return services;
}

}  // namespace eqtail::platform
