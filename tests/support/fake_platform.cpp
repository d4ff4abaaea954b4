// SPDX-License-Identifier: MIT
#include "support/fake_platform.h"

#include <cstdio>
#include <cstring>

#include "exceptions/memory.h"
#include "run/driver.h"

namespace eqtail::support {

namespace {

// The services whose run is counting allocations, and whether the fake
// itself is at work (its own allocations are not the program's).
FakeServices* g_counting = nullptr;
// A depth and not a flag because guarded calls nest: Read raises it to 1 and Fails inside it to 2,
// and leaving Fails must not switch counting back on while Read still runs.
int g_fake_depth = 0;

struct FakeAtWork {
  FakeAtWork() { ++g_fake_depth; }
  ~FakeAtWork() { --g_fake_depth; }
};

// The count rises before the comparison, so numbering starts at 1 and the default fail_allocation
// of 0 matches nothing. With fail_allocation 3, calls one and two pass, the third returns false
// and the fourth passes again.
bool CountAllocation(std::size_t) {
  if (g_counting == nullptr || g_fake_depth > 0) return true;
  FakeServices& system = *g_counting;
  if (++system.allocations != system.fail_allocation) return true;
  system.allocations_at_fault = system.allocations;
  return false;
}

}  // namespace

FakeServices::FakeServices() : previous_(platform::SetServices(this)) {}

// Counting stops only if this object is the one counted, which happens when a run ended without
// Exit; otherwise the hook would go on using a destroyed object.
FakeServices::~FakeServices() {
  if (g_counting == this) {
    g_counting = nullptr;
    SetAllocationHook(nullptr);
  }
  platform::SetServices(previous_);
}

// Only the allocation count starts anew: counts, reads_done and allocations_at_fault carry over
// from an earlier run on the same object.
void FakeServices::StartProcess() {
  allocations = 0;
  g_counting = this;
  SetAllocationHook(&CountAllocation);
}

// Exit throws, so control does not come back to the caller when system_takes_failures is set.
void FakeServices::OfferFailureToSystem(const void*) {
  ++failures_offered;
  if (system_takes_failures) Exit(kTakenBySystem);
}

void FakeServices::Exit(int status) {
  // The count is kept and the hook removed before the throw, so whatever is allocated during
  // unwinding or later by the test is neither counted nor made to fail.
  allocations_at_exit = allocations;
  g_counting = nullptr;
  SetAllocationHook(nullptr);
  throw ProcessExit{status};
}

// Failing operations are counted too. A fault {kRead, 2, 5} lets the first read through, fails the
// second leaving 5 for LastError, and lets the third through.
bool FakeServices::Fails(Op op) {
  FakeAtWork at_work;
  int n = ++counts[static_cast<int>(op)];
  for (const Fault& fault : faults) {
    if (fault.op == op && fault.nth == n) {
      if (allocations_at_fault < 0) allocations_at_fault = allocations;
      last_error_ = fault.code;
      return true;
    }
  }
  return false;
}

platform::Handle FakeServices::OpenRead(const char* path) {
  FakeAtWork at_work;
  if (Fails(Op::kOpenRead)) return platform::kInvalidHandle;
  // Looked up with count because operator[] would create the missing file.
  if (files.count(path) == 0) {
    last_error_ = platform::kErrorFileNotFound;
    return platform::kInvalidHandle;
  }
  open_[next_handle_] = {path, false, 0};
  return next_handle_++;
}

platform::Handle FakeServices::OpenWrite(const char* path) {
  FakeAtWork at_work;
  if (Fails(Op::kOpenWrite)) return platform::kInvalidHandle;
  // A path still open for reading is refused before anything is cleared, so a run told to write
  // over its own input leaves that input whole.
  for (const auto& [handle, file] : open_) {
    if (file.path == path && !file.for_writing) {
      last_error_ = platform::kErrorSharingViolation;
      return platform::kInvalidHandle;
    }
  }
  files[path].clear();
  open_[next_handle_] = {path, true, 0};
  return next_handle_++;
}

bool FakeServices::Read(platform::Handle handle, void* buffer, std::uint32_t size,
                        std::uint32_t* got) {
  FakeAtWork at_work;
  *got = 0;
  if (Fails(Op::kRead)) return false;
  // at() throws for a handle that is not open, so a read after Close ends in an exception.
  OpenFile& file = open_.at(handle);
  const std::string& data = files.at(file.path);
  // At the end of the file this is 0, and the read succeeds with a count of 0.
  std::size_t available = data.size() - file.offset;
  std::size_t count = available < size ? available : size;
  if (read_limit != 0 && count > read_limit) count = read_limit;
  // Applies on top of read_limit; the smaller wins. With sizes {3, 1}, a 10-byte file and 8-byte
  // requests, the reads deliver 3, 1, 3, 1 and 2 bytes, then 0.
  if (!read_sizes.empty()) {
    std::uint32_t limit = read_sizes[reads_done++ % read_sizes.size()];
    if (count > limit) count = limit;
  }
  std::memcpy(buffer, data.data() + file.offset, count);
  file.offset += count;
  *got = static_cast<std::uint32_t>(count);
  return true;
}

std::string& FakeServices::Target(platform::Handle handle, std::string* name) {
  // The standard handles are not in open_, so they must be picked out before at() is reached.
  if (handle == kStdOutHandle) {
    *name = "<stdout>";
    return standard_output;
  }
  if (handle == kStdErrHandle) {
    *name = "<stderr>";
    return standard_error;
  }
  *name = open_.at(handle).path;
  return files[*name];
}

bool FakeServices::Write(platform::Handle handle, const void* buffer, std::uint32_t size) {
  FakeAtWork at_work;
  if (Fails(Op::kWrite)) return false;
  std::string name;
  std::string& target = Target(handle, &name);
  target.append(static_cast<const char*>(buffer), size);
  writes.push_back({name, size});
  return true;
}

bool FakeServices::Close(platform::Handle handle) {
  FakeAtWork at_work;
  bool failed = Fails(Op::kClose);
  // The handle goes even when the close is made to fail.
  open_.erase(handle);
  return !failed;
}

platform::FileKind FakeServices::KindOf(platform::Handle handle) {
  FakeAtWork at_work;
  if (Fails(Op::kKind)) return platform::FileKind::kUnknown;
  if (handle == kStdOutHandle) return standard_output_kind;
  // Any handle but standard output must be open here, or at() throws.
  auto kind = kinds.find(open_.at(handle).path);
  return kind != kinds.end() ? kind->second : platform::FileKind::kDisk;
}

platform::Handle FakeServices::StandardOutput() {
  if (Fails(Op::kStandardOutput)) return platform::kInvalidHandle;
  if (!standard_output_valid) {
    last_error_ = 6;
    return platform::kInvalidHandle;
  }
  return kStdOutHandle;
}

// Has no Op of its own, so faults cannot reach it, and last_error_ keeps its earlier value.
platform::Handle FakeServices::StandardError() {
  return standard_error_valid ? kStdErrHandle : platform::kInvalidHandle;
}

bool FakeServices::PlatformId(std::uint32_t* id) {
  *id = platform_id;
  return platform_id_ok;
}

bool FakeServices::LocaleAnsiCodePage(std::uint32_t, char* text, int size) {
  if (!locale_code_page_ok) return false;
  std::size_t length = locale_code_page.size();
  // One byte is held back for the terminator, so size must be at least 1; with size 4, "1252"
  // comes out as "125".
  if (length > static_cast<std::size_t>(size) - 1) length = static_cast<std::size_t>(size) - 1;
  std::memcpy(text, locale_code_page.data(), length);
  text[length] = '\0';
  return true;
}

bool FakeServices::CodePageLeadBytes(std::uint32_t code_page,
                                     std::uint8_t (&ranges)[platform::kLeadByteFieldSize]) {
  FakeAtWork at_work;
  code_pages_asked.push_back(code_page);
  std::memcpy(ranges, lead_byte_ranges, sizeof ranges);
  return code_page_info_ok;
}

bool FakeServices::ModuleOf(const void*, char* path, std::size_t size, std::uintptr_t* start) {
  if (!module_found) return false;
  std::snprintf(path, size, "%s", module_path.c_str());
  *start = module_start;
  return true;
}

std::size_t FakeServices::ExecutablePath(char* path, std::size_t size) {
  // snprintf returns the full length even when it cuts the text, so a result of size or more means
  // the path did not fit.
  return static_cast<std::size_t>(std::snprintf(path, size, "%s", executable_path.c_str()));
}

int RunInProcess(FakeServices& /*installed*/, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"eqtail"};
  // The pointers refer to the strings in args, which stay alive for the whole call.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    RunProcess(static_cast<int>(argv.size()), argv.data());
  } catch (const ProcessExit& exit) {
    return exit.status;
  }
}

}  // namespace eqtail::support
