// SPDX-License-Identifier: MIT
#include "platform/posix/storage/storage.h"

#include "platform/assertion.h"
#include "platform/posix/storage/layers.h"

namespace eqtail::platform::posix {
namespace storage {
namespace {

std::uint64_t AddSaturating(std::uint64_t a, std::uint64_t b) {
  return a > kToTheEnd - b ? kToTheEnd : a + b;
}

bool SameKey(const StorageKey& a, const StorageKey& b) {
  return a.kind == b.kind && a.inside == b.inside && a.device == b.device && a.inode == b.inode &&
         a.begin == b.begin && a.end == b.end;
}

// Whether two keys may name one byte. A side reached through a file system
// lies somewhere inside it, beside other files: two such keys are two
// files of it (or of file systems stacked on one another), which the keys
// above them tell apart.
bool Overlap(const StorageKey& a, const StorageKey& b) {
  if (a.inside && b.inside) return false;
  if ((a.kind == StorageKey::Kind::kBlock) != (b.kind == StorageKey::Kind::kBlock)) return false;
  if (a.inode != b.inode) return false;
  if (a.device != b.device) return false;
  return a.begin < b.end && b.begin < a.end;
}

// Unknown storage may share a byte with every key but a FIFO's.
bool HasBytes(const Storage& storage) {
  for (int i = 0; i < storage.count; ++i) {
    if (storage.keys[i].kind != StorageKey::Kind::kFifo) return true;
  }
  return false;
}

void Start(Storage* storage) {
  storage->count = 0;
  storage->unknown = false;
}

}  // namespace

void Add(const Walk& walk, StorageKey key) {
  Storage* storage = walk.storage;
  // A key names some bytes; the table holds what it counted, no more.
  EQTAIL_PLATFORM_ASSERT(key.begin <= key.end);
  EQTAIL_PLATFORM_ASSERT(storage->count >= 0 && storage->count <= kMaxKeys);
  key.inside = walk.inside;
  for (int i = 0; i < storage->count; ++i) {
    if (SameKey(storage->keys[i], key)) return;
  }
  if (storage->count == kMaxKeys) {
    storage->unknown = true;
    return;
  }
  storage->keys[storage->count++] = key;
}

void MapDown(std::uint64_t offset, std::uint64_t length, std::uint64_t* begin, std::uint64_t* end) {
  if (*end > length) *end = length;
  *begin = AddSaturating(offset, *begin);
  *end = AddSaturating(offset, *end);
}

}  // namespace storage

using storage::kToTheEnd;
using storage::Walk;

namespace {

void Describe(const struct stat& info, int fd, bool outside, Storage* storage) {
  storage::Start(storage);
  if (S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)) return;
  const Walk top = {storage, false, 0, outside};
  if (S_ISBLK(info.st_mode)) {
    storage::AddBlockDevice(top, info.st_rdev, fd, 0, kToTheEnd);
    return;
  }
  const bool fifo = S_ISFIFO(info.st_mode);
  storage::Add(top, {fifo ? StorageKey::Kind::kFifo : StorageKey::Kind::kFile, false, info.st_dev,
                     info.st_ino, 0, kToTheEnd});
  // A FIFO's bytes pass through the kernel, never through its file system.
  if (!fifo) storage::AddFileSystem(top, info.st_dev, fd, info.st_ino);
}

}  // namespace

void StorageOf(const struct stat& info, int fd, Storage* storage) {
  Describe(info, fd, false, storage);
}

void OutsideStorageOf(const struct stat& info, int fd, Storage* storage) {
  Describe(info, fd, true, storage);
}

void StorageOfNewFile(const struct stat& info, int folder, Storage* storage) {
  storage::Start(storage);
  storage::AddFileSystem({storage, false, 0, false}, info.st_dev, folder, 0);
}

bool SharesStorage(const Storage& a, const Storage& b) {
  if ((a.unknown && storage::HasBytes(b)) || (b.unknown && storage::HasBytes(a))) return true;
  for (int i = 0; i < a.count; ++i) {
    for (int j = 0; j < b.count; ++j) {
      if (storage::Overlap(a.keys[i], b.keys[j])) return true;
    }
  }
  return false;
}

}  // namespace eqtail::platform::posix
