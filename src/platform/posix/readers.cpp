// SPDX-License-Identifier: MIT
#include "platform/posix/readers.h"

#include "platform/posix/storage/storage.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix {
namespace {

// A reader's storage is walked only when an output needs it: most outputs
// are told apart by the stat alone (ByStat), and a run that has no output
// to decide walks nothing. A new output lies all inside its file system,
// so only the part of a reader outside every file system can share a byte
// with it: for a regular file, the file itself, with no walk.
struct Reader {
  struct stat info;
  Storage storage;
  int fd;
  bool walked;
  // Whether its file system tells its files apart by inode (asked once,
  // the first time a side of the same device needs it).
  enum class ByInode : unsigned char { kNotAsked, kYes, kNo } by_inode;
};
constexpr int kMaxReaders = 4;
Reader g_readers[kMaxReaders];
int g_reader_count = 0;

// The side of a run being decided: a file that is there (`info`, open at
// `fd`, which may be -1 or an O_PATH descriptor), or a new regular file in
// the folder that `info` describes, open at `fd`.
struct Candidate {
  const struct stat& info;
  int fd;
  bool new_file;
};

bool ToldApartByInode(Reader& reader) {
  if (reader.by_inode == Reader::ByInode::kNotAsked) {
    reader.by_inode =
        FilesToldApartByInode(reader.fd) ? Reader::ByInode::kYes : Reader::ByInode::kNo;
  }
  return reader.by_inode == Reader::ByInode::kYes;
}

// What the stats alone settle, with no walk: two regular files of one
// device are files of one file system, which are one file exactly when
// their inode numbers are equal; a new file there is a new inode, and so
// none that is open. Not so on an overlay, whose files of one device (all
// of them, with xino) are files of its layers, which may lie in one
// another: one inode number is still one file.
enum class Answer { kApart, kShared, kWalk };
Answer ByStat(Reader& reader, const Candidate& candidate) {
  if (!S_ISREG(reader.info.st_mode) || reader.info.st_dev != candidate.info.st_dev) {
    return Answer::kWalk;
  }
  if (!candidate.new_file && S_ISREG(candidate.info.st_mode) &&
      reader.info.st_ino == candidate.info.st_ino) {
    return Answer::kShared;
  }
  if (!ToldApartByInode(reader)) return Answer::kWalk;
  if (candidate.new_file) return Answer::kApart;
  if (!S_ISREG(candidate.info.st_mode)) return Answer::kWalk;
  return reader.info.st_ino == candidate.info.st_ino ? Answer::kShared : Answer::kApart;
}

bool AnyReaderShares(const Candidate& candidate) {
  Storage storage;
  Storage outside;
  bool described = false;
  for (int i = 0; i < g_reader_count; ++i) {
    Reader& reader = g_readers[i];
    const Answer answer = ByStat(reader, candidate);
    if (answer == Answer::kShared) return true;
    if (answer == Answer::kApart) continue;
    if (!described) {
      if (candidate.new_file) {
        StorageOfNewFile(candidate.info, candidate.fd, &storage);
      } else {
        StorageOf(candidate.info, candidate.fd, &storage);
      }
      described = true;
    }
    if (candidate.new_file) {
      OutsideStorageOf(reader.info, reader.fd, &outside);
      if (SharesStorage(outside, storage)) return true;
      continue;
    }
    if (!reader.walked) {
      StorageOf(reader.info, reader.fd, &reader.storage);
      reader.walked = true;
    }
    if (SharesStorage(reader.storage, storage)) return true;
  }
  return false;
}

}  // namespace

bool RememberReader(int fd, const struct stat& info) {
  if (g_reader_count == kMaxReaders) return false;
  Reader& reader = g_readers[g_reader_count++];
  reader.fd = fd;
  reader.info = info;
  reader.walked = false;
  reader.by_inode = Reader::ByInode::kNotAsked;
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

bool DecidedByStat(const struct stat& info, bool new_file) {
  const Candidate candidate = {info, -1, new_file};
  for (int i = 0; i < g_reader_count; ++i) {
    if (ByStat(g_readers[i], candidate) == Answer::kWalk) return false;
  }
  return true;
}

bool HeldForReading(const struct stat& info, int fd) {
  return AnyReaderShares({info, fd, false});
}

bool NewFileHeldForReading(int folder) {
  if (g_reader_count == 0) return false;
  struct stat info;
  if (!sys::FStat(folder, &info)) return false;  // the creation reports it
  return AnyReaderShares({info, folder, true});
}

}  // namespace eqtail::platform::posix
