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
#include <string>

#include "platform/posix/storage.h"

namespace eqtail::platform::posix {
namespace {

namespace fs = std::filesystem;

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
  }
  void TearDown() override {
    SetBlockDeviceFolder(previous_);
    fs::remove_all(dir_);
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
  void Loop(dev_t device, const fs::path& backing, std::uint64_t offset = 0,
            std::uint64_t limit = 0) const {
    fs::path folder = Device(device);
    Put(folder / "loop" / "backing_file", backing.string());
    Put(folder / "loop" / "offset", std::to_string(offset));
    Put(folder / "loop" / "sizelimit", std::to_string(limit));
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
    StorageOf(info, &storage);
    return storage;
  }
  Storage File(const std::string& name) const {
    struct stat info;
    EXPECT_EQ(stat((dir_ / name).c_str(), &info), 0);
    Storage storage;
    StorageOf(info, &storage);
    return storage;
  }

  fs::path dir_;
  std::string block_;
  const char* previous_ = nullptr;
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
  StorageOf(terminal, &character);
  struct Case {
    const char* name;
    void (*make)(const Storages& test);
  };
  const Case cases[] = {
      {"no sysfs folder", [](const Storages&) {}},
      {"a backing file that is gone",
       [](const Storages& test) { test.Loop(kLoop0, test.dir_ / "removed"); }},
      {"a loop device whose backing cannot be read",
       [](const Storages& test) { fs::create_directories(test.Device(kLoop0) / "loop"); }},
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
  }
}

}  // namespace
}  // namespace eqtail::platform::posix
