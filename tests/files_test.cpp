// SPDX-License-Identifier: MIT
// The POSIX layer's files: the refusal to write a file that is open for
// reading, which must hold without the advisory locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/error_map.h"
#include "platform/posix/files.h"
#include "platform/posix/storage/storage.h"
#include "platform/posix/system_calls.h"
#include "support/fake_kernel.h"
#include "support/files.h"

namespace eqtail::platform::posix {
namespace {

namespace fs = std::filesystem;

// A file system that grants no locks (NFS without a lock manager, say).
void RefuseLocks(support::FakeKernel& kernel) {
  kernel.Fail("flock", ENOLCK);
}

class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/eqtail-files-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Read(const std::string& name) const { return support::ReadWholeFile(Path(name)); }
  fs::path dir_;
  support::FakeKernel kernel_;
};

TEST_F(PosixFiles, FileOpenForReadingIsNotWrittenEvenWithoutLocks) {
  RefuseLocks(kernel_);
  std::ofstream(Path("in"), std::ios::binary) << "a=1\n";
  fs::create_hard_link(Path("in"), Path("hard"));

  Handle input = OpenFileForReading(Path("in").c_str());
  ASSERT_NE(input, kInvalidHandle);
  for (const char* name : {"in", "hard"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenFileForWriting(Path(name).c_str()), kInvalidHandle);
    EXPECT_EQ(LastError(), kErrorSharingViolation);
    EXPECT_EQ(Read("in"), "a=1\n");
  }
  // Other files may be written meanwhile, and this one once it is closed.
  Handle other = OpenFileForWriting(Path("other").c_str());
  EXPECT_NE(other, kInvalidHandle);
  EXPECT_TRUE(CloseFile(other));
  EXPECT_TRUE(CloseFile(input));
  Handle output = OpenFileForWriting(Path("in").c_str());
  EXPECT_NE(output, kInvalidHandle);
  EXPECT_TRUE(CloseFile(output));
  EXPECT_EQ(Read("in"), "");
}

TEST_F(PosixFiles, FifoOpensForReadingAtOnceAndItsFirstReadWaitsForTheWriter) {
  RefuseLocks(kernel_);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // No writer yet: the open does not wait, and the same FIFO is refused
  // for writing.
  Handle input = OpenFileForReading(Path("fifo").c_str());
  ASSERT_NE(input, kInvalidHandle);
  EXPECT_EQ(OpenFileForWriting(Path("fifo").c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  // The first read waits for a writer that comes later, then for its data,
  // and meets the end when it goes.
  std::thread writer([this] {
    usleep(100000);
    int fd = open(Path("fifo").c_str(), O_WRONLY);
    usleep(100000);
    EXPECT_EQ(write(fd, "a=1\n", 4), 4);
    close(fd);
  });
  char buffer[128];
  std::uint32_t got = 0;
  EXPECT_TRUE(ReadFile(input, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "a=1\n");
  writer.join();
  EXPECT_TRUE(ReadFile(input, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(CloseFile(input));
}

TEST_F(PosixFiles, ADescriptorOpenForNoTransferIsNoInputNorOutput) {
  std::ofstream(Path("in"), std::ios::binary) << "a=1\n";
  // Opened O_PATH: its access bits read as O_RDONLY, yet it reads nothing.
  const int path_only = open(Path("in").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  const std::string name = "/proc/self/fd/" + std::to_string(path_only);
  EXPECT_EQ(OpenFileForReading(name.c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(OpenFileForWriting(name.c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(Read("in"), "a=1\n");
  close(path_only);
}

TEST_F(PosixFiles, AFullTableOfReadersRefusesTheNextOpenAndForgetsNone) {
  RefuseLocks(kernel_);
  // More files open for reading than the table holds: the open past it
  // is refused, and every file that is open stays refused for writing.
  std::vector<Handle> inputs;
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 64) << "no open was refused";
    const std::string name = Path("in" + std::to_string(i));
    std::ofstream(name, std::ios::binary) << "a=1\n";
    const Handle input = OpenFileForReading(name.c_str());
    if (input == kInvalidHandle) {
      EXPECT_EQ(LastError(), kErrorTooManyOpenFiles);
      break;
    }
    inputs.push_back(input);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OpenFileForWriting(Path("in" + std::to_string(i)).c_str()), kInvalidHandle);
    EXPECT_EQ(LastError(), kErrorSharingViolation);
  }
  for (Handle input : inputs) EXPECT_TRUE(CloseFile(input));
}

TEST_F(PosixFiles, ANewOutputRefusedAfterItWasMadeIsRemoved) {
  // Outputs are made until the table of this process's own descriptors is
  // full: the output refused then was made by the open, and is gone again.
  std::vector<Handle> outputs;
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 64) << "no open was refused";
    const std::string name = Path("out" + std::to_string(i));
    const Handle output = OpenFileForWriting(name.c_str());
    if (output == kInvalidHandle) {
      EXPECT_EQ(LastError(), kErrorTooManyOpenFiles);
      EXPECT_FALSE(fs::exists(name));
      break;
    }
    outputs.push_back(output);
  }
  for (Handle output : outputs) EXPECT_TRUE(CloseFile(output));
}

TEST_F(PosixFiles, FilesOfOneFileSystemAreToldApartWithoutProcOrSys) {
  // Where the kernel says for sure by the stat alone: two regular files of
  // one device are one file exactly when their inodes are one. The machine
  // is a bare chroot's, without /proc and /sys.
  kernel_.Hide("/proc");
  kernel_.Hide("/sys");
  std::ofstream(Path("in"), std::ios::binary) << "a=1\n";
  std::ofstream(Path("other"), std::ios::binary) << "old";
  fs::create_hard_link(Path("in"), Path("hard"));
  Handle input = OpenFileForReading(Path("in").c_str());
  ASSERT_NE(input, kInvalidHandle);
  for (const char* name : {"other", "new"}) {
    SCOPED_TRACE(name);
    Handle output = OpenFileForWriting(Path(name).c_str());
    EXPECT_NE(output, kInvalidHandle);
    EXPECT_TRUE(CloseFile(output));
    EXPECT_EQ(Read(name), "");
  }
  EXPECT_EQ(OpenFileForWriting(Path("hard").c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  EXPECT_EQ(Read("in"), "a=1\n");
  EXPECT_TRUE(CloseFile(input));
}

TEST_F(PosixFiles, WhatIsUnknownBelowAnInputCountsOnlyAgainstAFileThere) {
  // The input lies on a file system that cannot be told: one mounted from
  // storage (ext4's type, reported for the shared-memory tmpfs), whose
  // line of the mount table cannot be read. A new file beside the test's
  // files lies all inside their file system and cannot be the input: it
  // is made. A file that is there could be what the input's file system
  // rests on: it is refused.
  struct stat shm;
  if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) {
    GTEST_SKIP() << "no second file system (/dev/shm) for the input";
  }
  kernel_.Hide("/proc/self/mountinfo");
  kernel_.file_system_type = [&shm](int fd) -> std::uint32_t {
    struct stat info;
    struct statfs system;
    if (fstat(fd, &info) == 0 && info.st_dev == shm.st_dev) return 0xef53;  // EXT4_SUPER_MAGIC
    return fstatfs(fd, &system) == 0 ? static_cast<std::uint32_t>(system.f_type) : 0;
  };
  char pattern[] = "/dev/shm/eqtail-files-XXXXXX";
  const int made_input = mkstemp(pattern);
  if (made_input < 0) {
    // A build chroot whose /dev is the host's, bound as it is, keeps
    // devtmpfs's folder there, which only root may write.
    GTEST_SKIP() << "no file can be made in /dev/shm here (" << std::strerror(errno)
                 << "), the second file system for the input";
  }
  const std::string in = pattern;
  ASSERT_EQ(write(made_input, "a=1\n", 4), 4);
  close(made_input);
  std::ofstream(Path("there"), std::ios::binary) << "old";
  // Each side as the test means it: the input's storage unknown, the new
  // file's known and on a device.
  struct stat info;
  ASSERT_EQ(stat(in.c_str(), &info), 0);
  Storage input_storage;
  Storage new_storage;
  StorageOf(info, -1, &input_storage);
  const int folder = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(fstat(folder, &info), 0);
  StorageOfNewFile(info, folder, &new_storage);
  close(folder);
  if (shm.st_dev == info.st_dev || !input_storage.unknown || new_storage.unknown ||
      new_storage.count == 0) {
    fs::remove(in);
    GTEST_SKIP() << "the test's folder lies on no device that sysfs lists, or on the input's";
  }
  Handle input = OpenFileForReading(in.c_str());
  ASSERT_NE(input, kInvalidHandle);
  Handle made = OpenFileForWriting(Path("new").c_str());
  EXPECT_NE(made, kInvalidHandle);
  EXPECT_TRUE(CloseFile(made));
  EXPECT_EQ(OpenFileForWriting(Path("there").c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  EXPECT_EQ(Read("there"), "old");
  EXPECT_TRUE(CloseFile(input));
  fs::remove(in);
}

TEST_F(PosixFiles, ALinkToAFileStillToBeMadeIsFollowedToWhereItIsMade) {
  // The file is made where the kernel would make it through the links,
  // decided from that folder: by a whole path, by a path relative to the
  // link's own folder, through a chain. A loop of links, and a link into a
  // missing folder, are refused as the kernel refuses them, and make
  // nothing.
  fs::create_directories(Path("sub"));
  fs::create_directories(Path("target"));
  fs::create_symlink(Path("target/whole"), Path("whole"));
  fs::create_symlink("../target/relative", Path("sub/relative"));
  fs::create_symlink("chain2", Path("chain1"));
  fs::create_symlink("target/chained", Path("chain2"));
  fs::create_symlink("loop2", Path("loop1"));
  fs::create_symlink("loop1", Path("loop2"));
  fs::create_symlink("missing/file", Path("nowhere"));
  struct Case {
    const char* name;
    const char* made;  // nullptr: refused
    std::int32_t code;
  };
  const Case cases[] = {{"whole", "target/whole", 0},
                        {"sub/relative", "target/relative", 0},
                        {"chain1", "target/chained", 0},
                        {"loop1", nullptr, 1921 /* ELOOP */},
                        {"nowhere", nullptr, kErrorPathNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle output = OpenFileForWriting(Path(c.name).c_str());
    if (c.made == nullptr) {
      EXPECT_EQ(output, kInvalidHandle);
      EXPECT_EQ(LastError(), c.code);
      continue;
    }
    ASSERT_NE(output, kInvalidHandle);
    EXPECT_TRUE(WriteFile(output, "x", 1));
    EXPECT_TRUE(CloseFile(output));
    EXPECT_EQ(Read(c.made), "x");
    EXPECT_TRUE(fs::is_symlink(Path(c.name)));
  }
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(PosixFiles, AnOutputMadeMeanwhileByAnotherIsOpenedAsOneThatIsThere) {
  // The name is free at the look and taken at the make (EEXIST): the file
  // that another process made is decided and opened as any file that is
  // there, and it is not removed as one this run made.
  std::ofstream(Path("in"), std::ios::binary) << "a=1\n";
  Handle input = OpenFileForReading(Path("in").c_str());
  ASSERT_NE(input, kInvalidHandle);
  bool made = false;
  kernel_.Fail("openat", EEXIST, [&](const std::string& path) {
    if (path != "out" || made) return false;
    std::ofstream(Path("out"), std::ios::binary) << "theirs";
    made = true;
    return true;
  });
  Handle output = OpenFileForWriting(Path("out").c_str());
  EXPECT_TRUE(made);
  ASSERT_NE(output, kInvalidHandle);
  EXPECT_TRUE(WriteFile(output, "x", 1));
  EXPECT_TRUE(CloseFile(output));
  EXPECT_EQ(Read("out"), "x");
  // The input's own name, made meanwhile, is refused as the input.
  made = false;
  fs::remove(Path("out"));
  kernel_.Fail("openat", EEXIST, [&](const std::string& path) {
    if (path != "late" || made) return false;
    fs::create_hard_link(Path("in"), Path("late"));
    made = true;
    return true;
  });
  EXPECT_EQ(OpenFileForWriting(Path("late").c_str()), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  EXPECT_EQ(Read("in"), "a=1\n");
  EXPECT_TRUE(CloseFile(input));
}

TEST_F(PosixFiles, AnOutputRenamedAfterItsLookIsOpenedAsTheFileDecided) {
  // Between the look and the open for writing, another process puts a
  // link to the input in the output's place: the open reaches the file
  // that was looked at and decided, never the one at the name now, whose
  // open for writing alone could change it (an overlay's copy-up).
  std::ofstream(Path("in"), std::ios::binary) << "a=1\n";
  std::ofstream(Path("out"), std::ios::binary) << "old";
  fs::create_hard_link(Path("in"), Path("swap"));
  struct stat decided;
  ASSERT_EQ(stat(Path("out").c_str(), &decided), 0);
  Handle input = OpenFileForReading(Path("in").c_str());
  ASSERT_NE(input, kInvalidHandle);
  bool swapped = false;
  kernel_.Fail("fstatat", 0, [&](const std::string& path) {
    if (!path.empty() || swapped) return false;
    fs::rename(Path("swap"), Path("out"));
    swapped = true;
    return false;
  });
  Handle output = OpenFileForWriting(Path("out").c_str());
  EXPECT_TRUE(swapped);
  ASSERT_NE(output, kInvalidHandle) << LastError();
  struct stat opened;
  ASSERT_EQ(fstat(static_cast<int>(output), &opened), 0);
  EXPECT_EQ(opened.st_ino, decided.st_ino);
  EXPECT_TRUE(CloseFile(output));
  EXPECT_EQ(Read("in"), "a=1\n");
  EXPECT_TRUE(CloseFile(input));
}

}  // namespace
}  // namespace eqtail::platform::posix
