// SPDX-License-Identifier: MIT
#include "textfile/text_file.h"

#include <cstring>

#include "textfile/io_result.h"

namespace eqtail {
namespace {

void LeaveError() {
  IOResultCode = platform::Current().LastError();
}

// Resets every field of the channel. It stays closed until the system has
// opened the file.
void SetUpAfresh(TTextFile& file) {
  file.mode = TextMode::kClosed;
  file.line_flush = false;
  file.text_limit = 0;
  file.line_end_limit = 0;
  file.end_of_data = false;
  file.count = 0;
  file.position = 0;
  file.handle = platform::kInvalidHandle;
}

// Copies `path` into the path field; false, with the code left, when it
// does not fit, and the system is then not asked.
bool TakePath(TTextFile& file, std::string_view path) {
  if (path.size() > TTextFile::kMaxPath) {
    file.path[0] = '\0';
    IOResultCode = platform::kErrorPathNotFound;
    return false;
  }
  if (!path.empty()) std::memcpy(file.path, path.data(), path.size());
  file.path[path.size()] = '\0';
  return true;
}

// The system's handle for the channel: the process's standard output, or
// the file at the channel's path opened for `mode`.
platform::Handle AskForHandle(const TTextFile& file, TextMode mode) {
  platform::Services& system = platform::Current();
  if (file.standard_output) return system.StandardOutput();
  return mode == TextMode::kInput ? system.OpenRead(file.path) : system.OpenWrite(file.path);
}

// Sets line flush from the kind of an output handle; false, with the
// handle closed and 105 left, when the kind cannot be told.
bool TakeOutputKind(TTextFile& file, platform::Handle handle) {
  platform::Services& system = platform::Current();
  platform::FileKind kind = system.KindOf(handle);
  if (kind == platform::FileKind::kUnknown) {
    // The process's own standard handle is not ours to close.
    if (!file.standard_output) system.Close(handle);
    IOResultCode = kFileNotOpenForOutput;
    return false;
  }
  file.line_flush = kind == platform::FileKind::kCharacter;
  return true;
}

void Open(TTextFile& file, std::string_view path, TextMode mode) {
  SetUpAfresh(file);
  if (!TakePath(file, path)) return;
  platform::Handle handle = AskForHandle(file, mode);
  if (handle == platform::kInvalidHandle) {
    LeaveError();
    return;
  }
  if (mode == TextMode::kOutput && !TakeOutputKind(file, handle)) return;
  file.handle = handle;
  file.mode = mode;
  if (mode == TextMode::kOutput) {
    file.text_limit = TTextFile::kBufferSize;
    file.line_end_limit = file.line_flush ? 0 : TTextFile::kBufferSize;
  }
}

TTextFile MakeStandardOutputChannel() {
  TTextFile file;
  file.standard_output = true;
  return file;
}

TTextFile g_standard_output = MakeStandardOutputChannel();

}  // namespace

TTextFile& StandardOutputChannel() {
  return g_standard_output;
}

void ResetStandardOutputChannel() {
  g_standard_output = MakeStandardOutputChannel();
}

void OpenRead(TTextFile& file, std::string_view path) {
  Open(file, path, TextMode::kInput);
}

void OpenWrite(TTextFile& file, std::string_view path) {
  Open(file, path, TextMode::kOutput);
}

void CloseText(TTextFile& file) {
  if (file.mode == TextMode::kClosed) {
    IOResultCode = kFileNotOpen;
    return;
  }
  if (file.mode == TextMode::kOutput && file.position > 0 && !detail::WriteBuffer(file)) {
    return;  // the handle stays open and so does the channel
  }
  if (file.standard_output) return;
  const platform::Handle handle = file.handle;
  SetUpAfresh(file);
  platform::Services& system = platform::Current();
  if (!system.Close(handle)) LeaveError();
}

}  // namespace eqtail
