// SPDX-License-Identifier: MIT
// The storage that opened files rest on, read from a sysfs tree of the
// test's own: which stacks share bytes, and that what cannot be read is
// taken to share them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/mount_table.h"
#include "platform/posix/storage/storage.h"
#include "support/fake_kernel.h"

namespace eqtail::platform::posix {
namespace {

namespace fs = std::filesystem;

// The loop driver's answers, by loop device, as the tests set them.
std::map<dev_t, LoopStatus> g_loops;

bool AnswerFromTable(dev_t device, LoopStatus* status) {
  auto found = g_loops.find(device);
  if (found == g_loops.end()) return false;
  *status = found->second;
  return true;
}

// The file system type of every open file, as the tests set it (ext4's
// unless a test says otherwise), whatever the test's folder lies on; the
// files below g_overlay_folder are an overlay's.
constexpr std::uint32_t kExt4Magic = 0xef53;
std::uint32_t g_file_system_type = kExt4Magic;
std::string g_overlay_folder;
std::uint32_t TypeAsSet(int fd) {
  // procfs is procfs, as the kernel says.
  std::error_code error;
  if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string().rfind("/proc", 0) ==
      0) {
    struct statfs system;
    return fstatfs(fd, &system) == 0 ? static_cast<std::uint32_t>(system.f_type) : 0;
  }
  if (!g_overlay_folder.empty()) {
    std::error_code error;
    const std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return path.rfind(g_overlay_folder, 0) == 0 ? storage::kOverlayMagic : kExt4Magic;
  }
  return g_file_system_type;
}
// The fsid that BTRFS_IOC_FS_INFO answers (none: it fails).
std::optional<std::array<unsigned char, 16>> g_fsid;
bool FsidAsSet(int, unsigned char fsid[16]) {
  if (!g_fsid) return false;
  std::copy(g_fsid->begin(), g_fsid->end(), fsid);
  return true;
}
// The mount id of the open files (an overlay test: of its files).
int g_mount_id = -1;
// Where an overlay is set up, only its files are on its mount; the rest
// are on the test's file system, line 21 of the table.
int MountIdAsSet(int fd) {
  if (!g_overlay_folder.empty()) {
    std::error_code error;
    const std::string path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (path.rfind(g_overlay_folder, 0) != 0) return 21;
  }
  return g_mount_id;
}

// A mount table source that names nothing here.
constexpr const char* kUnseenSource = "/nonexistent/eqtail-device";

// Public: the table of cases below builds trees through it.
class Storages : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/eqtail-storage-XXXXXX";
    dir_ = mkdtemp(pattern);
    block_ = (dir_ / "block").string();
    btrfs_ = (dir_ / "btrfs").string();
    fs::create_directories(block_);
    std::ofstream(dir_ / "image") << "data";
    g_loops.clear();
    g_file_system_type = kExt4Magic;
    g_overlay_folder.clear();
    g_fsid.reset();
    g_mount_id = -1;
    // The test's files lie on a file system whose device this process
    // cannot see, as a container sees the host's: nothing below it.
    mounts_ = (dir_ / "mountinfo").string();
    MountTable(kUnseenSource);
    kernel_ = std::make_unique<support::FakeKernel>();
    kernel_->Redirect(storage::kBlockFolder, block_);
    kernel_->Redirect(storage::kBtrfsFolder, btrfs_);
    kernel_->Redirect(storage::kMountTable, mounts_);
    kernel_->loop_status = &AnswerFromTable;
    kernel_->file_system_type = &TypeAsSet;
    kernel_->btrfs_fsid = &FsidAsSet;
    kernel_->mount_id = &MountIdAsSet;
    // The test's own ext4, mounted from a device this process cannot see,
    // names that device as this kernel's root file system does
    // (FS_IOC_GETFSSYSFSPATH: "ext4/vda", a disk): nothing lies below it.
    // Nothing else answers, as before Linux 6.10.
    kernel_->sysfs_path = [this](int fd) {
      struct stat info;
      const bool named = source_unseen_ && fstat(fd, &info) == 0 && info.st_dev == FileSystem() &&
                         TypeAsSet(fd) == kExt4Magic;
      return named ? std::string("ext4/vda") : std::string();
    };
  }
  void TearDown() override {
    kernel_.reset();
    for (int fd : open_) close(fd);
    if (!elsewhere_.empty()) fs::remove(elsewhere_);
    fs::remove_all(dir_);
  }
  // The device number of the file system that holds the test's files.
  dev_t FileSystem() const {
    struct stat info;
    EXPECT_EQ(stat(dir_.c_str(), &info), 0);
    return info.st_dev;
  }
  // A mount table in which that file system, mounted at /, comes from
  // `source`, between the lines `before` and `more`.
  void MountTable(const std::string& source, const std::string& more = "",
                  const std::string& before = "") {
    source_unseen_ = source == kUnseenSource;
    std::ofstream(mounts_) << before << "21 1 " << Number(FileSystem())
                           << " / / rw,relatime shared:1 - ext4 " << source << " rw\n"
                           << more;
  }

  static std::string Number(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
  }
  void Put(const fs::path& file, const std::string& text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A device's folder, found under block/ by its number as in sysfs.
  // Its node in /dev, named in its uevent, is the fake kernel's.
  fs::path Device(dev_t device, const std::string& where = "") const {
    fs::path folder = dir_ / "devices" / (where.empty() ? Number(device) : where);
    Put(folder / "dev", Number(device));
    const std::string name =
        "eqtail-test-" + std::to_string(major(device)) + "-" + std::to_string(minor(device));
    Put(folder / "uevent", "MAJOR=" + std::to_string(major(device)) + "\nDEVNAME=" + name);
    kernel_->Node("/dev/" + name, device);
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
    g_loops[device] = {info.st_dev, info.st_ino, 0, offset, limit};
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
  // An image file on another file system than the test's folder (the
  // shared-memory tmpfs), removed at the end; empty where there is none.
  fs::path ImageElsewhere() {
    struct stat shm;
    if (stat("/dev/shm", &shm) != 0 || shm.st_dev == FileSystem()) return {};
    char pattern[] = "/dev/shm/eqtail-storage-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return {};
    close(fd);
    elsewhere_ = pattern;
    return elsewhere_;
  }
  // The storage of file `name`, open as the program opens it (by default
  // as it is; `as` changes its stat, as an overlay reports a file).
  Storage File(const std::string& name, const std::function<void(struct stat&)>& as = {}) {
    int fd = open((dir_ / name).c_str(), O_PATH | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    open_.push_back(fd);
    struct stat info;
    EXPECT_EQ(fstat(fd, &info), 0);
    if (as) as(info);
    Storage storage;
    StorageOf(info, fd, &storage);
    return storage;
  }

  bool source_unseen_ = true;
  fs::path dir_;
  std::string block_;
  std::string btrfs_;
  std::string mounts_;
  std::vector<int> open_;
  fs::path elsewhere_;
  std::unique_ptr<support::FakeKernel> kernel_;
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
  // Where the partition's bytes lie in the file: 1 MiB on, past the offset
  // (the file's key, the last but what its own file system adds).
  int file = part1.count - 1;
  while (file > 0 && part1.keys[file].kind != StorageKey::Kind::kFile) --file;
  const StorageKey& below = part1.keys[file];
  EXPECT_EQ(below.kind, StorageKey::Kind::kFile);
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

TEST_F(Storages, ALoopsFileOutOfReachRestsOnWhatTheDriverNames) {
  // Seen from a container, sysfs prints the host's path of a loop's file,
  // which names nothing here; the driver still names the file by device
  // and inode, and a device node by the device it stands for.
  std::ofstream(dir_ / "other") << "x";
  Device(FileSystem());
  Loop(kLoop0, dir_ / "image", 0, 0, "/nonexistent/host/image");
  Storage loop = Block(kLoop0);
  EXPECT_FALSE(loop.unknown);
  EXPECT_TRUE(SharesStorage(loop, File("image")));
  EXPECT_TRUE(SharesStorage(loop, Block(FileSystem())));
  EXPECT_FALSE(SharesStorage(loop, File("other")));
  // A device node out of reach: the device it stands for.
  Device(kPart1);
  Loop(kLoop1, dir_ / "image", 0, 0, "/nonexistent/host/node");
  g_loops[kLoop1] = {makedev(0, 5), 42, kPart1, 0, 0};
  EXPECT_FALSE(Block(kLoop1).unknown);
  EXPECT_TRUE(SharesStorage(Block(kLoop1), Block(kPart1)));
  EXPECT_FALSE(SharesStorage(Block(kLoop1), File("other")));
}

TEST_F(Storages, WhatLiesOutsideEveryFileSystemIsDescribedWithoutOne) {
  // A loop over a file out of reach, on a device that sysfs does not
  // list: what holds the file is unknown. Outside every file system the
  // storage is known: the loop device and the file the driver names, at
  // any depth of the stack.
  std::ofstream(dir_ / "other") << "x";
  Loop(kLoop0, dir_ / "image", 0, 0, "/nonexistent/host/image");
  Partition(kPart1, kLoop0, 0, 8);
  EXPECT_TRUE(Block(kPart1).unknown);
  struct stat info = {};
  info.st_mode = S_IFBLK | 0600;
  info.st_rdev = kPart1;
  Storage outside;
  OutsideStorageOf(info, -1, &outside);
  EXPECT_FALSE(outside.unknown);
  EXPECT_TRUE(SharesStorage(outside, Block(kLoop0)));
  EXPECT_TRUE(SharesStorage(outside, File("image")));
  EXPECT_FALSE(SharesStorage(outside, File("other")));
  // A regular file outside its file system is the file alone.
  ASSERT_EQ(stat((dir_ / "other").c_str(), &info), 0);
  OutsideStorageOf(info, -1, &outside);
  EXPECT_FALSE(outside.unknown);
  ASSERT_EQ(outside.count, 1);
  EXPECT_EQ(outside.keys[0].inode, info.st_ino);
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
  // Mounted from the loop device (as btrfs reports a number of its own),
  // also where the line comes after 5,000 others, as on a busy host.
  const std::string node = (dir_ / "node").string();
  kernel_->Node(node, kLoop0);
  for (int others : {0, 5000}) {
    SCOPED_TRACE(others);
    std::string before;
    for (int i = 0; i < others; ++i) {
      before += std::to_string(100 + i) + " 1 0:" + std::to_string(1000 + i) + " / /mnt/" +
                std::to_string(i) + " rw - tmpfs tmpfs rw\n";
    }
    MountTable(node, "", before);
    EXPECT_TRUE(SharesStorage(File("other"), Block(kLoop0)));
    EXPECT_TRUE(SharesStorage(Block(kLoop0), File("other")));
  }
  // A table that cannot be read leaves the file system unknown.
  fs::remove(mounts_);
  EXPECT_TRUE(SharesStorage(File("other"), Block(kLoop0)));
}

TEST_F(Storages, AFileSystemOnADeviceThatNothingNamesIsUnknownBelow) {
  // On a block device that sysfs does not list and that the file system
  // does not name (squashfs answers no FS_IOC_GETFSSYSFSPATH), mounted
  // from a node of a /dev that is missing here, as in a chroot: the loop
  // device it may be could hold a file this process can write.
  std::ofstream(dir_ / "other") << "x";
  MountTable((dir_ / "dev" / "loop3").string());
  const Storage other = File("other");
  EXPECT_TRUE(other.unknown);
  ASSERT_GE(other.count, 2);
  EXPECT_EQ(other.keys[1].kind, StorageKey::Kind::kBlock);
  EXPECT_EQ(other.keys[1].device, FileSystem());
  // The same file system where it names its disk has nothing below.
  MountTable(kUnseenSource);
  EXPECT_FALSE(File("other").unknown);
}

TEST_F(Storages, FileSystemsThatRestOnNothingAreToldByTheirTypeAlone) {
  // A tmpfs whose mount table source is free text that names a device: its
  // files rest on nothing, and the table is not read (a table that cannot
  // be read would make them unknown).
  std::ofstream(dir_ / "other") << "x";
  Loop(kLoop0, dir_ / "image");
  const std::string node = (dir_ / "node").string();
  kernel_->Node(node, kLoop0);
  MountTable(node);
  g_file_system_type = 0x01021994;  // TMPFS_MAGIC
  kernel_->Hide(storage::kMountTable);
  Storage other = File("other");
  EXPECT_FALSE(other.unknown);
  EXPECT_FALSE(SharesStorage(other, Block(kLoop0)));
}

TEST_F(Storages, WithoutSysfsAFileSystemNamesItsDevice) {
  // No /sys (a bare chroot): the file system's own name for its device
  // tells a disk, with nothing below it, from a stacked device, unknown
  // below; where it names none, the mount table is asked as before.
  std::ofstream(dir_ / "other") << "x";
  kernel_->Hide("/sys");
  kernel_->Hide("/proc");
  struct Case {
    const char* answer;
    bool unknown;
  };
  for (const Case& c :
       {Case{"ext4/vda", false}, Case{"xfs/nvme0n1p2", false}, Case{"ext4/loop0", true},
        Case{"ext4/dm-3", true}, Case{"ext4/md127", true}, Case{"", true}}) {
    SCOPED_TRACE(c.answer);
    kernel_->sysfs_path = [&](int) { return std::string(c.answer); };
    Storage other = File("other");
    EXPECT_EQ(other.unknown, c.unknown);
    if (!c.unknown) {
      EXPECT_FALSE(SharesStorage(other, File("image")));
    }
  }
}

TEST_F(Storages, AFileInsideAnImageSharesWithTheImageNotWithItsNeighbours) {
  const fs::path image = ImageElsewhere();
  if (image.empty()) GTEST_SKIP() << "no second file system (/dev/shm) to hold the image";
  std::ofstream(dir_ / "other") << "x";
  std::ofstream(dir_ / "third") << "x";
  // The test's file system, as if mounted from a loop device over an
  // image on another file system.
  Loop(FileSystem(), image);
  EXPECT_TRUE(SharesStorage(File("other"), File(image)));
  EXPECT_TRUE(SharesStorage(File(image), File("other")));
  EXPECT_FALSE(SharesStorage(File("other"), File("third")));
  Storage fresh;
  struct stat folder;
  ASSERT_EQ(stat(dir_.c_str(), &folder), 0);
  StorageOfNewFile(folder, -1, &fresh);
  EXPECT_TRUE(SharesStorage(fresh, File(image)));
  EXPECT_FALSE(SharesStorage(fresh, File("other")));
}

TEST_F(Storages, AFileSystemMountedFromAFileRestsOnIt) {
  // Mounted straight from an image file, with no loop device (file-backed
  // erofs): the mount table's source is the image's path.
  const fs::path image = ImageElsewhere();
  if (image.empty()) GTEST_SKIP() << "no second file system (/dev/shm) to hold the image";
  std::ofstream(dir_ / "other") << "x";
  std::ofstream(dir_ / "third") << "x";
  MountTable(image.string());
  EXPECT_TRUE(SharesStorage(File("other"), File(image)));
  EXPECT_TRUE(SharesStorage(File(image), File("other")));
  EXPECT_FALSE(SharesStorage(File("other"), File("third")));
  // By a path relative to where it was mounted from, which the table does
  // not keep: unknown.
  MountTable(image.filename().string());
  EXPECT_TRUE(File("other").unknown);
  // A label, as a ZFS dataset's, for a type that is not mounted from a
  // device or file: nothing below.
  g_file_system_type = 0x2fc12fc1;  // ZFS's
  MountTable("rpool/data");
  EXPECT_FALSE(File("other").unknown);
}

TEST_F(Storages, ALoopsFileIsFollowedIntoItsOwnFileSystem) {
  const fs::path image = ImageElsewhere();
  if (image.empty()) GTEST_SKIP() << "no second file system (/dev/shm) to hold the image";
  // A loop device (7:1) over "inner", a file of a file system that lies on
  // a loop device over an image: 7:1 rests on the image too.
  std::ofstream(dir_ / "inner") << "x";
  Loop(kLoop1, dir_ / "inner");
  Loop(FileSystem(), image);
  EXPECT_TRUE(SharesStorage(Block(kLoop1), File(image)));
  EXPECT_TRUE(SharesStorage(File(image), Block(kLoop1)));
}

TEST(LoopDriver, DeviceNumbersKeepTheHighBitsOfTheirMinor) {
  // huge_encode_dev: the minor's low byte, the major above it, the rest of
  // the minor from bit 20 on.
  for (const dev_t device :
       {makedev(7, 0), makedev(259, 300), makedev(8, 255), makedev(4095, 1048575)}) {
    SCOPED_TRACE(Storages::Number(device));
    const std::uint64_t encoded = (minor(device) & 0xffu) | (std::uint64_t{major(device)} << 8) |
                                  (std::uint64_t{minor(device) & ~0xffu} << 12);
    EXPECT_EQ(storage::DecodeDevice(encoded), device);
  }
}

// The layers an overlay's options name, decoded as the kernel decodes them.
std::vector<std::string> Layers(std::string options) {
  std::vector<std::string> layers;
  storage::ForEachOverlayLayer(
      options.data(),
      [](const char* path, bool upper, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back((upper ? "U:" : "L:") +
                                                                   std::string(path));
      },
      &layers);
  return layers;
}

TEST(MountTable, OverlayLayersAreDecodedAsTheKernelPrintsThem) {
  using V = std::vector<std::string>;
  const struct {
    const char* options;
    V layers;
  } cases[] = {
      {"rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w", V{"L:/l1", "L:/l2", "U:/u"}},
      // A space and a backslash as the table escapes them; a ":" of a path
      // escaped by a backslash inside lowerdir.
      {"rw,lowerdir=/lo\\040w:/a\\134:b:/c\\134\\134d,upperdir=/u\\134\\134v",
       V{"L:/lo w", "L:/a:b", "L:/c\\d", "U:/u\\v"}},
      // Each lowerdir+ and datadir+ as it stands: no ":" split, no
      // backslash undone; a "," of a path escaped.
      {"rw,lowerdir+=/a:b,lowerdir+=/c\\134d,datadir+=/e\\054f", V{"L:/a:b", "L:/c\\d", "L:/e,f"}},
      // Data layers after "::".
      {"lowerdir=/l1::/d1", V{"L:/l1", "L:/d1"}},
      {"rw,relatime", V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(Layers(c.options), c.layers);
  }
}

// An overlay over layer folders of the test's own: the mount table names
// them, and a merged file reports the inode number of its file in a layer.
class Overlays : public Storages {
 public:
  void SetUp() override {
    Storages::SetUp();
    g_overlay_folder = (dir_ / "merged").string();
    g_mount_id = 99;
    fs::create_directories(dir_ / "merged");
  }
  // An overlay at merged/ over the layers named by `options` (the table's
  // text).
  void Overlay(const std::string& options) {
    // The file system of the test's folder stays ext4 to the resolver: the
    // overlay's line is found by its mount id.
    MountTable(kUnseenSource, "99 21 0:99 / " + (dir_ / "merged").string() +
                                  " rw - overlay overlay rw," + options + "\n");
  }
  // merged/`name`, reporting the inode number of layer file `real`.
  Storage Merged(const std::string& name, const std::string& real) {
    std::ofstream(dir_ / "merged" / name) << "x";
    struct stat layer;
    EXPECT_EQ(stat((dir_ / real).c_str(), &layer), 0);
    return File("merged/" + name, [&](struct stat& info) {
      info.st_dev = makedev(0, 99);
      info.st_ino = layer.st_ino;
    });
  }
  // A layer file, on a file system that is not an overlay.
  Storage Plain(const std::string& name) { return File(name); }
  std::string Layer(const std::string& name) const {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
};

TEST_F(Overlays, AMergedFileIsTheFileItReportsInEachLayerAndItsUpperCopy) {
  Overlay("lowerdir=" + Layer("lower") + ",upperdir=" + Layer("upper") +
          ",workdir=" + Layer("work"));
  std::ofstream(dir_ / "lower" / "low") << "a";
  std::ofstream(dir_ / "lower" / "copied") << "a";
  std::ofstream(dir_ / "upper" / "copied") << "b";
  std::ofstream(dir_ / "other") << "c";
  Storage low = Merged("low", "lower/low");
  EXPECT_FALSE(low.unknown);
  EXPECT_TRUE(SharesStorage(low, Plain("lower/low")));
  EXPECT_TRUE(SharesStorage(Plain("lower/low"), low));
  EXPECT_FALSE(SharesStorage(low, Plain("other")));
  // Copied up: it reports the lower file's number, and its data lie in the
  // upper file at its path.
  Storage copied = Merged("copied", "lower/copied");
  EXPECT_TRUE(SharesStorage(copied, Plain("upper/copied")));
  EXPECT_TRUE(SharesStorage(Plain("upper/copied"), copied));
  EXPECT_TRUE(SharesStorage(copied, Plain("lower/copied")));
  // Two merged files are two files.
  EXPECT_FALSE(SharesStorage(low, copied));
  EXPECT_TRUE(SharesStorage(low, Merged("low", "lower/low")));
}

TEST_F(Overlays, AMergedFileRestsOnTheDevicesUnderItsLayers) {
  Overlay("lowerdir=" + Layer("lower"));
  std::ofstream(dir_ / "lower" / "low") << "a";
  // The layers' file system, on a device that sysfs lists.
  Device(FileSystem());
  EXPECT_TRUE(SharesStorage(Merged("low", "lower/low"), Block(FileSystem())));
  EXPECT_TRUE(SharesStorage(Block(FileSystem()), Merged("low", "lower/low")));
  Device(kLoop1);
  EXPECT_FALSE(SharesStorage(Merged("low", "lower/low"), Block(kLoop1)));
}

TEST_F(Overlays, AnyNumberOfLayersAndAnyBytesInTheirPaths) {
  std::string lower;
  for (int i = 0; i < 12; ++i) {
    if (i != 0) lower += ':';
    lower += Layer(std::string("l").append(std::to_string(i)));
  }
  // A space, a ":" and a backslash in the paths of the last three layers,
  // as the table prints them.
  Layer("with space");
  Layer("with:colon");
  Layer("with\\backslash");
  for (const char* printed : {"with\\040space", "with\\134:colon", "with\\134\\134backslash"}) {
    lower += ':';
    lower += (dir_ / printed).string();
  }
  Overlay("lowerdir=" + lower);
  std::ofstream(dir_ / "other") << "c";
  for (const char* layer : {"l11", "with space", "with:colon", "with\\backslash"}) {
    SCOPED_TRACE(layer);
    // Each in a folder of its own, so that no other layer holds the file.
    const std::string real = std::string(layer) + "/file";
    std::ofstream(dir_ / real) << "a";
    Storage merged = Merged("file", real);
    EXPECT_FALSE(merged.unknown);
    EXPECT_TRUE(SharesStorage(merged, Plain(real)));
    EXPECT_FALSE(SharesStorage(merged, Plain("other")));
    fs::remove(dir_ / real);
  }
}

TEST_F(Overlays, LayersThatCannotBeReachedAddNothing) {
  std::ofstream(dir_ / "other") << "c";
  // A container's overlay: its layers lie where the process cannot look.
  Overlay("lowerdir=/nonexistent/layer/1:/nonexistent/layer/2,upperdir=/nonexistent/upper");
  Storage merged = Merged("file", "other");
  EXPECT_FALSE(merged.unknown);
  EXPECT_FALSE(SharesStorage(merged, Plain("image")));
  // An overlay that the mount table does not list is unknown.
  MountTable(kUnseenSource);
  EXPECT_TRUE(Merged("file", "other").unknown);
}

TEST_F(Overlays, LayersThroughProcfsLinksAreUnknown) {
  // Named by the process that mounted the overlay through its own folders
  // (its working folder, a descriptor it held): here they name this
  // process's, which may hold anything. Told by openat2 where the kernel
  // has it, and link by link where it is missing (before Linux 5.6, or
  // under valgrind).
  std::ofstream(dir_ / "other") << "c";
  for (const bool with_openat2 : {true, false}) {
    SCOPED_TRACE(with_openat2 ? "openat2" : "no openat2");
    if (!with_openat2) kernel_->Fail("openat2", ENOSYS);
    for (const char* layer : {"/proc/self/cwd", "/proc/self/fd/0", "/proc/thread-self/cwd"}) {
      SCOPED_TRACE(layer);
      Overlay(std::string("lowerdir=") + layer + ",upperdir=/nonexistent/upper");
      EXPECT_TRUE(Merged("file", "other").unknown);
    }
    // A layer that only lies on procfs, through no link, is a folder.
    Overlay("lowerdir=/proc/sys,upperdir=/nonexistent/upper");
    EXPECT_FALSE(Merged("file", "other").unknown);
  }
}

TEST_F(Overlays, RelativeLayersStartWhereTheKernelFoundThem) {
  // Mounted from the test's folder with relative layer paths, as podman
  // mounts an image of many layers: the folder is found as the one that
  // holds the mount point and a layer whose folder the mount point shows
  // (an overlay's folder reports its topmost layer's inode number).
  Layer("l/upper");
  Layer("l/lower");
  Overlay("lowerdir=l/lower,upperdir=l/upper,workdir=l/work");
  kernel_->StatAs((dir_ / "merged").string(), (dir_ / "l" / "upper").string());
  std::ofstream(dir_ / "l" / "lower" / "low") << "a";
  std::ofstream(dir_ / "other") << "c";
  Storage merged = Merged("low", "l/lower/low");
  EXPECT_FALSE(merged.unknown);
  EXPECT_TRUE(SharesStorage(merged, Plain("l/lower/low")));
  EXPECT_TRUE(SharesStorage(Plain("l/lower/low"), merged));
  // Matched by device and inode: another file of that inode number on
  // another file system is another file.
  EXPECT_FALSE(SharesStorage(merged, Plain("other")));
  // Where no folder that holds the mount point has those layers, the
  // layers are unknown, and so is the file's storage.
  Overlay("lowerdir=nowhere/lower,upperdir=nowhere/upper,workdir=nowhere/work");
  Storage lost = Merged("low", "l/lower/low");
  EXPECT_TRUE(lost.unknown);
  EXPECT_TRUE(SharesStorage(lost, Plain("other")));
}

TEST_F(Overlays, AFileStillToBeMadeRestsOnTheUpperLayerAlone) {
  // The lower layer, by a relative path found from no folder that holds
  // the mount point, is unknown: so is a file that is there, which may lie
  // in it. A new file is made in the upper layer, and rests on that
  // layer's file system (here on a device that sysfs lists) alone.
  Overlay("lowerdir=nowhere/lower,upperdir=" + Layer("upper") + ",workdir=" + Layer("work"));
  Device(FileSystem());
  std::ofstream(dir_ / "upper" / "up") << "a";
  EXPECT_TRUE(Merged("up", "upper/up").unknown);
  const int folder = open((dir_ / "merged").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  open_.push_back(folder);
  struct stat info;
  ASSERT_EQ(fstat(folder, &info), 0);
  info.st_dev = makedev(0, 99);
  Storage made;
  StorageOfNewFile(info, folder, &made);
  EXPECT_FALSE(made.unknown);
  EXPECT_TRUE(SharesStorage(made, Block(FileSystem())));
  EXPECT_TRUE(SharesStorage(Block(FileSystem()), made));
  // Without an upper layer the overlay is read only: nothing is made.
  Overlay("lowerdir=nowhere/lower");
  StorageOfNewFile(info, folder, &made);
  EXPECT_FALSE(made.unknown);
  EXPECT_EQ(made.count, 0);
}

TEST_F(Overlays, AMetacopyRestsOnTheDataFileItsRedirectNames) {
  // A layer of metadata over a data-only layer (lowerdir=meta::data): the
  // merged file reports the metacopy's inode; the metacopy holds no data
  // blocks, and its redirect names the data file from the layers' root.
  // An overlay mounted with userxattr keeps these in the user namespace.
  Layer("meta");
  Layer("data/blobs");
  std::ofstream(dir_ / "data" / "blobs" / "0001") << "a=1\n";
  std::ofstream(dir_ / "other") << "c";
  const std::string meta = (dir_ / "meta" / "f").string();
  std::ofstream(meta).close();
  fs::resize_file(meta, 4);
  const char redirect[] = "/blobs/0001";
  if (setxattr(meta.c_str(), "user.overlay.metacopy", "", 0, 0) != 0 ||
      setxattr(meta.c_str(), "user.overlay.redirect", redirect, sizeof redirect - 1, 0) != 0) {
    GTEST_SKIP() << "the test's file system keeps no user attributes";
  }
  Overlay("lowerdir=" + Layer("meta") + "::" + Layer("data") + ",userxattr,metacopy=on");
  Storage merged = Merged("f", "meta/f");
  EXPECT_FALSE(merged.unknown);
  EXPECT_TRUE(SharesStorage(merged, Plain("data/blobs/0001")));
  EXPECT_TRUE(SharesStorage(Plain("data/blobs/0001"), merged));
  EXPECT_FALSE(SharesStorage(merged, Plain("other")));
  // A redirect without a leading "/" starts from the metacopy's folder.
  fs::create_directories(dir_ / "meta" / "dir");
  fs::create_directories(dir_ / "data" / "dir");
  fs::create_directories(dir_ / "merged" / "dir");
  std::ofstream(dir_ / "data" / "dir" / "h") << "b=2\n";
  const std::string relative = (dir_ / "meta" / "dir" / "g").string();
  std::ofstream(relative).close();
  fs::resize_file(relative, 4);
  ASSERT_EQ(setxattr(relative.c_str(), "user.overlay.metacopy", "", 0, 0), 0);
  ASSERT_EQ(setxattr(relative.c_str(), "user.overlay.redirect", "h", 1, 0), 0);
  Storage beside = Merged("dir/g", "meta/dir/g");
  EXPECT_TRUE(SharesStorage(beside, Plain("data/dir/h")));
  EXPECT_FALSE(SharesStorage(beside, Plain("data/blobs/0001")));
}

TEST_F(Overlays, LayersThatAreOverlaysWithoutEndAreUnknown) {
  // Every folder an overlay's, each layer the overlay itself: the walk
  // stops at its depth limit.
  g_overlay_folder = dir_.string();
  Overlay("lowerdir=" + (dir_ / "merged").string());
  std::ofstream(dir_ / "other") << "c";
  EXPECT_TRUE(Merged("file", "other").unknown);
}

TEST_F(Storages, ABtrfsRestsOnEveryMember) {
  g_file_system_type = storage::kBtrfsMagic;
  g_fsid = std::array<unsigned char, 16>{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const fs::path members = dir_ / "btrfs" / "12345678-9abc-def0-0123-456789abcdef" / "devices";
  for (dev_t member : {kLoop0, kLoop1}) {
    Device(member);
    fs::create_directories(members);
    fs::create_directory_symlink(
        dir_ / "devices" / Number(member),
        members / std::string("loop").append(std::to_string(minor(member))));
  }
  std::ofstream(dir_ / "other") << "x";
  for (dev_t member : {kLoop0, kLoop1}) {
    SCOPED_TRACE(Number(member));
    EXPECT_TRUE(SharesStorage(File("other"), Block(member)));
    EXPECT_TRUE(SharesStorage(Block(member), File("other")));
  }
  Device(makedev(7, 2));
  EXPECT_FALSE(SharesStorage(File("other"), Block(makedev(7, 2))));
  EXPECT_FALSE(File("other").unknown);
  // Where the fsid cannot be asked (an emulator passes no such ioctl on):
  // the member that the mount table names as the source picks the file
  // system out of sysfs's lists, where stat confirms it is that device.
  g_fsid.reset();
  g_mount_id = 99;
  const std::string node = (dir_ / "member-node").string();
  if (mknod(node.c_str(), S_IFBLK | 0600, kLoop1) == 0) {
    MountTable(kUnseenSource, "99 21 0:55 / /mnt rw - btrfs " + node + " rw\n");
    for (dev_t member : {kLoop0, kLoop1}) {
      SCOPED_TRACE(Number(member));
      EXPECT_TRUE(SharesStorage(File("other"), Block(member)));
    }
    EXPECT_FALSE(File("other").unknown);
  }
  // Neither: unknown.
  MountTable(kUnseenSource, "99 21 0:55 / /mnt rw - btrfs /nonexistent rw\n");
  EXPECT_TRUE(File("other").unknown);
}

}  // namespace
}  // namespace eqtail::platform::posix
