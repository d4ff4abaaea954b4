// SPDX-License-Identifier: MIT
// A file of an overlay lies in the overlay's layers. The kernel tells
// which overlay holds an open file (its mount id), and the mount table
// names that overlay's layers. Which layer file a merged file reads is not
// reported; what is, is its inode number: for a file that is not a folder
// it is the inode number of the real file in a layer, of the lower one it
// was copied up from where there is one (Documentation/filesystems/
// overlayfs.rst, "Inode properties"; without xino, as on most systems).
// So the file rests on:
// - the file of that inode number in each layer's file system (found by
//   the layer folder's st_dev; a layer given by a relative path, which
//   names no folder here, on any file system);
// - the file at the same path in the upper layer, which holds the data of
//   a file once copied up;
// - whatever each layer's file system rests on (each file system once).
// A layer that this process cannot reach adds nothing: a container cannot
// name its image's layers either, so they cannot be the other side.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/mount_table.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix::storage {
namespace {

struct Overlay {
  const Walk* walk;
  ino_t inode;           // the merged file's (0: a file still to be made)
  const char* relative;  // its path below the overlay's root; nullptr: none
  // The layers' file systems walked so far: layers commonly share one,
  // which is walked once. Past the table's end, each is walked again.
  dev_t walked[8];
  int walked_count;
};

// Whether file system `device` is still to be walked for this overlay;
// notes it as walked.
bool FirstWalk(Overlay& overlay, dev_t device) {
  for (int i = 0; i < overlay.walked_count; ++i) {
    if (overlay.walked[i] == device) return false;
  }
  constexpr int kMost = static_cast<int>(sizeof overlay.walked / sizeof overlay.walked[0]);
  if (overlay.walked_count < kMost) overlay.walked[overlay.walked_count++] = device;
  return true;
}

void AddLayer(const char* path, bool upper, void* context) {
  Overlay& overlay = *static_cast<Overlay*>(context);
  const Walk& walk = *overlay.walk;
  if (path[0] != '/') {
    if (overlay.inode != 0) {
      Add(walk, {StorageKey::Kind::kFile, false, true, 0, overlay.inode, 0, kToTheEnd});
    }
    return;
  }
  const int folder = sys::Open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat layer;
  if (folder < 0) return;
  if (!sys::FStat(folder, &layer)) {
    sys::Close(folder);
    return;
  }
  if (overlay.inode != 0) {
    Add(walk, {StorageKey::Kind::kFile, false, false, layer.st_dev, overlay.inode, 0, kToTheEnd});
  }
  if (upper && overlay.relative != nullptr) {
    struct stat copy;
    if (*overlay.relative != '\0' &&
        sys::StatAt(folder, overlay.relative, &copy, AT_SYMLINK_NOFOLLOW) &&
        S_ISREG(copy.st_mode) && copy.st_dev == layer.st_dev) {
      Add(walk, {StorageKey::Kind::kFile, false, false, copy.st_dev, copy.st_ino, 0, kToTheEnd});
    }
  }
  if (FirstWalk(overlay, layer.st_dev)) AddFileSystem(walk, layer.st_dev, folder, 0);
  sys::Close(folder);
}

// The path of the file open at `fd` below the overlay's root, relative (no
// leading "/"), in `relative`; false where it cannot be told.
bool PathInside(int fd, const MountEntry& mount, char* relative, std::size_t size) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = sys::ReadLink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const char* rest = path;
  if (std::strcmp(mount.mount_point, "/") != 0) {
    const std::size_t point = std::strlen(mount.mount_point);
    if (std::strncmp(path, mount.mount_point, point) != 0 ||
        (path[point] != '/' && path[point] != '\0')) {
      return false;
    }
    rest = path + point;
  }
  const char* root = std::strcmp(mount.root, "/") == 0 ? "" : mount.root;
  const int written = std::snprintf(relative, size, "%s%s", root, rest);
  if (written < 0 || static_cast<std::size_t>(written) >= size) return false;
  while (relative[0] == '/') std::memmove(relative, relative + 1, std::strlen(relative));
  return true;
}

}  // namespace

void AddOverlayLayers(const Walk& walk, int fd, ino_t inode) {
  const int id = AskMountId(fd);
  MountEntry mount;
  if (id < 0 || FindMount(id, 0, &mount) != MountLookup::kFound) {
    walk.storage->unknown = true;
    return;
  }
  char relative[4096];
  const bool inside = inode != 0 && PathInside(fd, mount, relative, sizeof relative);
  Overlay overlay = {&walk, inode, inside ? relative : nullptr, {}, 0};
  ForEachOverlayLayer(mount.options, &AddLayer, &overlay);
}

}  // namespace eqtail::platform::posix::storage
