// SPDX-License-Identifier: MIT
// The storage that opened files rest on, read from a sysfs tree of the
// test's own: which stacks share bytes, and that what cannot be read is
// taken to share them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/posix/storage/mount_table.h"
#include "platform/posix/storage/storage.h"

namespace eqtail::platform::posix {
namespace {

namespace fs = std::filesystem;

// The loop driver's answers, by loop device, as the tests set them.
std::map<dev_t, LoopStatus> g_loops;

bool AnswerFromTable(dev_t device, int, LoopStatus* status) {
  auto found = g_loops.find(device);
  if (found == g_loops.end()) return false;
  *status = found->second;
  return true;
}

// Public: the table of cases below builds trees through it.
class Storages : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/eqtail-storage-XXXXXX";
    dir_ = mkdtemp(pattern);
    block_ = (dir_ / "block").string();
    fs::create_directories(block_);
    previous_ = SetBlockDeviceFolder(block_.c_str());
    std::ofstream(dir_ / "image") << "data";
    g_loops.clear();
    previous_call_ = SetLoopStatusCall(&AnswerFromTable);
    // The test's files lie on a file system with no device below it.
    mounts_ = (dir_ / "mountinfo").string();
    MountTable("tmpfs");
    previous_table_ = SetMountTable(mounts_.c_str());
  }
  void TearDown() override {
    SetBlockDeviceFolder(previous_);
    SetLoopStatusCall(previous_call_);
    SetMountTable(previous_table_);
    fs::remove_all(dir_);
  }
  // The device number of the file system that holds the test's files.
  dev_t FileSystem() const {
    struct stat info;
    EXPECT_EQ(stat(dir_.c_str(), &info), 0);
    return info.st_dev;
  }
  // A mount table in which that file system, mounted at /, comes from
  // `source`.
  void MountTable(const std::string& source) const {
    std::ofstream(mounts_) << "21 1 " << Number(FileSystem()) << " / / rw,relatime shared:1 - ext4 "
                           << source << " rw\n";
  }

  static std::string Number(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
  }
  void Put(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A device's folder, found under block/ by its number as in sysfs.
  fs::path Device(dev_t device, const std::string& where = "") const {
    fs::path folder = dir_ / "devices" / (where.empty() ? Number(device) : where);
    Put(folder / "dev", Number(device));
    fs::path link = dir_ / "block" / Number(device);
    if (!fs::exists(link)) fs::create_directory_symlink(folder, link);
    return folder;
  }
  // A loop device over `backing`, which the driver knows by device and
  // inode (where it is there) and sysfs by `named` (by default its path).
  void Loop(dev_t device, const fs::path& backing, std::uint64_t offset = 0,
            std::uint64_t limit = 0, const fs::path& named = {}) const {
    fs::path folder = Device(device);
    Put(folder / "loop" / "backing_file", (named.empty() ? backing : named).string());
    Put(folder / "loop" / "offset", std::to_string(offset));
    Put(folder / "loop" / "sizelimit", std::to_string(limit));
    struct stat info = {};
    stat(backing.c_str(), &info);
    g_loops[device] = {info.st_dev, info.st_ino, offset, limit};
  }
  // A partition of `disk` from sector `start`, `sectors` long: a folder
  // inside the disk's, as in sysfs.
  void Partition(dev_t device, dev_t disk, std::uint64_t start, std::uint64_t sectors) const {
    fs::path folder = Device(device, Number(disk) + "/part" + std::to_string(minor(device)));
    Put(folder / "partition", "1");
    Put(folder / "start", std::to_string(start));
    Put(folder / "size", std::to_string(sectors));
  }
  void Members(dev_t device, std::initializer_list<dev_t> members) const {
    fs::path folder = Device(device);
    for (dev_t member : members) Put(folder / "slaves" / Number(member) / "dev", Number(member));
  }

  static Storage Block(dev_t device) {
    struct stat info = {};
    info.st_mode = S_IFBLK | 0600;
    info.st_rdev = device;
    Storage storage;
    StorageOf(info, -1, &storage);
    return storage;
  }
  Storage File(const std::string& name) const {
    struct stat info;
    EXPECT_EQ(stat((dir_ / name).c_str(), &info), 0);
    Storage storage;
    StorageOf(info, -1, &storage);
    return storage;
  }

  fs::path dir_;
  std::string block_;
  std::string mounts_;
  const char* previous_ = nullptr;
  LoopStatusCall previous_call_ = nullptr;
  const char* previous_table_ = nullptr;
};

const dev_t kLoop0 = makedev(7, 0);
const dev_t kLoop1 = makedev(7, 1);
const dev_t kPart1 = makedev(259, 0);
const dev_t kPart2 = makedev(259, 1);
const dev_t kMapper = makedev(253, 0);
const dev_t kMapper2 = makedev(253, 1);

TEST_F(Storages, PartitionOfALoopDeviceRestsOnTheLoopsFile) {
  Loop(kLoop0, dir_ / "image", 4096);
  Partition(kPart1, kLoop0, 2048, 2048);
  Partition(kPart2, kLoop0, 4096, 2048);
  Storage part1 = Block(kPart1);
  EXPECT_FALSE(part1.unknown);
  EXPECT_TRUE(SharesStorage(part1, File("image")));
  EXPECT_TRUE(SharesStorage(File("image"), part1));
  EXPECT_TRUE(SharesStorage(part1, Block(kLoop0)));
  // Where the partition's bytes lie in the file: 1 MiB on, past the offset.
  const StorageKey& below = part1.keys[part1.count - 1];
  EXPECT_FALSE(below.block);
  EXPECT_EQ(below.begin, 4096u + (1u << 20));
  EXPECT_EQ(below.end, 4096u + (2u << 20));
  // Two partitions of one disk share none.
  EXPECT_FALSE(SharesStorage(part1, Block(kPart2)));
}

TEST_F(Storages, LoopDevicesShareOnlyTheBytesTheyReach) {
  Loop(kLoop0, dir_ / "image", 0, 8192);
  Loop(kLoop1, dir_ / "image", 8192);
  EXPECT_FALSE(SharesStorage(Block(kLoop0), Block(kLoop1)));
  Loop(makedev(7, 2), dir_ / "image", 7680);
  EXPECT_TRUE(SharesStorage(Block(kLoop0), Block(makedev(7, 2))));
}

TEST_F(Storages, MappedDevicesRestOnTheWholeOfEachMember) {
  Loop(kLoop0, dir_ / "image", 0, 512);
  Device(kLoop1);
  Members(kMapper, {kLoop1, kLoop0});
  EXPECT_TRUE(SharesStorage(Block(kMapper), File("image")));
  EXPECT_TRUE(SharesStorage(Block(kLoop1), Block(kMapper)));
  EXPECT_FALSE(Block(kMapper).unknown);
}

TEST_F(Storages, WhatCannotBeReadSharesWithEveryFileAndBlockDevice) {
  std::ofstream(dir_ / "other") << "x";
  struct stat terminal = {};
  terminal.st_mode = S_IFCHR | 0600;
  Storage character;
  StorageOf(terminal, -1, &character);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    void (*make)(const Storages& test);
  };
  const Case cases[] = {
      {"no sysfs folder", [](const Storages&) {}},
      {"a backing file that is gone",
       [](const Storages& test) { test.Loop(kLoop0, test.dir_ / "removed"); }},
      {"a backing path that names another file than the driver's",
       [](const Storages& test) {
         std::ofstream(test.dir_ / "impostor") << "x";
         test.Loop(kLoop0, test.dir_ / "image", 0, 0, test.dir_ / "impostor");
       }},
      {"a loop device the driver does not answer for",
       [](const Storages& test) {
         test.Loop(kLoop0, test.dir_ / "image");
         g_loops.clear();
       }},
      {"members that cannot be listed (a list that is no folder)",
       [](const Storages& test) { test.Put(test.Device(kLoop0) / "slaves", ""); }},
      {"a partition without its start",
       [](const Storages& test) {
         test.Partition(kLoop0, kMapper, 0, 1);
         fs::remove(test.dir_ / "devices" / Number(kMapper) / "part0" / "start");
       }},
      {"more members than a storage holds",
       [](const Storages& test) {
         for (unsigned disk = 0; disk < kMaxKeys; ++disk) {
           test.Members(kLoop0, {makedev(8, disk)});
           test.Device(makedev(8, disk));
         }
       }},
      {"members that hold each other",
       [](const Storages& test) {
         test.Members(kLoop0, {kMapper});
         test.Members(kMapper, {kMapper2});
         test.Members(kMapper2, {kMapper});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "block");
    fs::remove_all(dir_ / "devices");
    fs::create_directories(dir_ / "block");
    c.make(*this);
    Storage device = Block(kLoop0);
    EXPECT_TRUE(device.unknown);
    EXPECT_TRUE(SharesStorage(device, File("other")));
    EXPECT_TRUE(SharesStorage(File("other"), device));
    EXPECT_TRUE(SharesStorage(device, Block(kLoop1)));
    EXPECT_FALSE(SharesStorage(device, character));
    EXPECT_FALSE(SharesStorage(device, File("fifo")));
  }
}

TEST_F(Storages, LoopSizeLimitsCountWholeSectors) {
  // The driver sizes the device in whole sectors: a limit of 8000 bytes
  // reaches 7680, and the loop from there on shares none of it.
  Loop(kLoop0, dir_ / "image", 0, 8000);
  Loop(kLoop1, dir_ / "image", 7680);
  EXPECT_FALSE(SharesStorage(Block(kLoop0), Block(kLoop1)));
  EXPECT_FALSE(SharesStorage(Block(kLoop1), Block(kLoop0)));
  Loop(makedev(7, 2), dir_ / "image", 7679);
  EXPECT_TRUE(SharesStorage(Block(kLoop0), Block(makedev(7, 2))));
}

TEST_F(Storages, RangesPastFourGibibytesKeepTheirHighBits) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  Loop(kLoop0, dir_ / "image", 4 * kGiB + (2 << 20), 1 << 20);
  Loop(kLoop1, dir_ / "image", 0, 3 << 20);
  EXPECT_FALSE(SharesStorage(Block(kLoop0), Block(kLoop1)));
  EXPECT_FALSE(SharesStorage(Block(kLoop1), Block(kLoop0)));
  Loop(makedev(7, 2), dir_ / "image", 4 * kGiB, 4 << 20);
  EXPECT_TRUE(SharesStorage(Block(kLoop0), Block(makedev(7, 2))));
}

TEST_F(Storages, StacksAreFollowedToTheirDepthLimitAndNoFurther) {
  // A chain of members: the device at the top, kMaxDepth below it.
  auto chain = [this](int below) {
    fs::remove_all(dir_ / "block");
    fs::remove_all(dir_ / "devices");
    fs::create_directories(dir_ / "block");
    for (int level = 0; level < below; ++level) {
      Members(makedev(253, static_cast<unsigned>(level)),
              {makedev(253, static_cast<unsigned>(level + 1))});
    }
    Device(makedev(253, static_cast<unsigned>(below)));
    return Block(makedev(253, 0));
  };
  EXPECT_FALSE(chain(kMaxDepth).unknown);
  EXPECT_TRUE(chain(kMaxDepth + 1).unknown);
}

TEST_F(Storages, AFileRestsOnTheBlockDeviceUnderItsFileSystem) {
  std::ofstream(dir_ / "other") << "x";
  // The file system's device, as sysfs lists it.
  Device(FileSystem());
  Loop(kLoop0, dir_ / "image");
  EXPECT_TRUE(SharesStorage(File("other"), Block(FileSystem())));
  EXPECT_TRUE(SharesStorage(Block(FileSystem()), File("other")));
  EXPECT_FALSE(Block(FileSystem()).unknown);
  // A loop device rests on its file's bytes, not on the rest of the disk.
  EXPECT_FALSE(SharesStorage(File("other"), Block(kLoop0)));
  EXPECT_TRUE(SharesStorage(File("image"), Block(kLoop0)));
  // Two files of one file system share nothing for that.
  EXPECT_FALSE(SharesStorage(File("other"), File("image")));
}

TEST_F(Storages, AFileSystemOffTheListIsFoundInTheMountTable) {
  std::ofstream(dir_ / "other") << "x";
  Loop(kLoop0, dir_ / "image");
  // tmpfs: nothing below the file; a loop device over another file is no
  // part of it.
  EXPECT_FALSE(SharesStorage(File("other"), Block(kLoop0)));
  // Mounted from the loop device (as btrfs reports a number of its own).
  const std::string node = (dir_ / "node").string();
  if (mknod(node.c_str(), S_IFBLK | 0600, kLoop0) == 0) {
    MountTable(node);
    EXPECT_TRUE(SharesStorage(File("other"), Block(kLoop0)));
    EXPECT_TRUE(SharesStorage(Block(kLoop0), File("other")));
  }
  // A table that cannot be read leaves the file system unknown.
  fs::remove(mounts_);
  EXPECT_TRUE(SharesStorage(File("other"), Block(kLoop0)));
}

}  // namespace
}  // namespace eqtail::platform::posix
