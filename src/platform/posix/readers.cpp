// SPDX-License-Identifier: MIT
#include "platform/posix/readers.h"

#include "platform/posix/storage/storage.h"

namespace eqtail::platform::posix {
namespace {

struct Reader {
  int fd;
  Storage storage;
};
constexpr int kMaxReaders = 4;
Reader g_readers[kMaxReaders];
int g_reader_count = 0;

}  // namespace

bool RememberReader(int fd, const struct stat& info) {
  if (g_reader_count == kMaxReaders) return false;
  Reader& reader = g_readers[g_reader_count++];
  reader.fd = fd;
  StorageOf(info, fd, &reader.storage);
  return true;
}

void ForgetReader(int fd) {
  for (int i = 0; i < g_reader_count; ++i) {
    if (g_readers[i].fd == fd) {
      g_readers[i] = g_readers[--g_reader_count];
      return;
    }
  }
}

bool HeldForReading(const struct stat& info, int fd) {
  if (g_reader_count == 0) return false;
  Storage storage;
  StorageOf(info, fd, &storage);
  for (int i = 0; i < g_reader_count; ++i) {
    if (SharesStorage(g_readers[i].storage, storage)) return true;
  }
  return false;
}

// The file system that a new file would be made in rests on the storage
// of the folder.
bool NewFileHeldForReading(int folder) {
  if (g_reader_count == 0) return false;
  struct stat info;
  if (fstat(folder, &info) != 0) return false;  // the creation reports it
  Storage storage;
  StorageOfNewFile(info, folder, &storage);
  for (int i = 0; i < g_reader_count; ++i) {
    if (SharesStorage(g_readers[i].storage, storage)) return true;
  }
  return false;
}

}  // namespace eqtail::platform::posix
