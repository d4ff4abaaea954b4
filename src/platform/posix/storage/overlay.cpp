// SPDX-License-Identifier: MIT
// A file of an overlay lies in the overlay's layers. The kernel tells
// which overlay holds an open file (its mount id), and the mount table
// names that overlay's layers. Which layer file a merged file reads is not
// reported; what is, is its inode number: for a file that is not a folder
// it is the inode number of the real file in a layer, of the lower one it
// was copied up from where there is one (Documentation/filesystems/
// overlayfs.rst, "Inode properties"; without xino, as on most systems).
// So the file rests on:
// - the file at its path in the topmost layer that has one there, by that
//   file's own device and inode: the file the merged one reads, and so
//   keyed as the merged file is (outside every file system where the
//   merged file is); one on another file system than its layer folder (a
//   btrfs subvolume, an overlay stacked below) is followed into that file
//   system with its own inode. The files it hides in the layers below are
//   other files;
// - the data file of a metacopy, which holds only the metadata: the
//   kernel's redirect (the "overlay.redirect" attribute, a path from the
//   layers' root, or from the metacopy's folder), or else the same path,
//   in the layers below; a layer file is a metacopy where it carries the
//   "overlay.metacopy" attribute, whatever blocks it counts;
// - the file of that inode number in each layer's file system (found by
//   the layer folder's st_dev), as a file inside that file system: a file
//   renamed in the overlay keeps it, but another layer's file system may
//   number an unrelated file alike;
// - whatever each layer's file system rests on (each file system once).
// A file still to be made is made in the upper layer, and an overlay
// writes nothing to its lower ones: it rests on the upper layer's file
// system alone (and on nothing where there is none: the overlay is read
// only).
// A layer given by a relative path was resolved by the kernel from the
// working folder of whoever mounted the overlay, which the table does not
// keep: it is found among the folders that hold the mount point (below),
// and where it is not, the file's storage is unknown.
// A whole layer path names its folder from the root the overlay was
// mounted in: seen from a chroot into a folder, the front that names the
// chroot is dropped (FindDrop). A layer that this process cannot reach
// adds nothing: a container cannot name its image's layers either, so
// they cannot be the other side. But a layer named through a link of
// procfs (/proc/self/fd/N), or one out of reach from a chroot where the
// kernel's numbers do not place it, may be a folder this process reaches
// by another path: unknown.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/posix/storage/layers.h"
#include "platform/posix/storage/mount_table.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/system_files.h"

namespace eqtail::platform::posix::storage {
namespace {

// An overlay stacks at most 500 lower layers (OVL_MAX_STACK, fs/
// overlayfs/params.h) and an upper one; a table that names more is read as
// unknown.
constexpr int kMostLayers = 501;
// The metacopies followed to their data, chains included; more are
// unknown.
constexpr int kMostRedirects = 8;
constexpr std::size_t kPathSize = 4096;

struct Overlay {
  // The overlay's line of the mount table, which the layers' paths point
  // into.
  MountEntry mount;
  const Walk* walk;
  ino_t inode;           // the merged file's (0: a file still to be made)
  const char* relative;  // its path below the overlay's root; nullptr: none
  char relative_text[kPathSize];
  // The layers' paths, pointers into the decoded options, in their order.
  const char* layers[kMostLayers];
  int layer_count;
  int upper;  // the upper layer's index; -1: none
  bool too_many_layers;
  // Mounted with metacopy=on, so that a lower layer may hold a metacopy
  // (never asked for a file still to be made).
  bool metacopy;
  // The folder that relative layer paths start from; "" while none.
  char base[kPathSize];
  // The front of absolute layer paths that names, from the root the
  // overlay was mounted in, this process's root (a chroot): `drop` bytes
  // of `dropped`; 0 where the paths stand as they are.
  int drop;
  const char* dropped;
  // The layers' file systems walked so far, with their types: layers
  // commonly share one, which is walked once. Past the table's end, each
  // is walked again. The table is the caller's, on the stack, where a
  // step past its end is caught by the sanitizer build.
  struct Walked {
    dev_t device;
    std::uint32_t type;
  };
  static constexpr int kMostWalked = 8;
  Walked* walked;
  int walked_count;
  // The data files still to be found for metacopies: paths from the
  // layers' root.
  char redirects[kMostRedirects][kPathSize];
  int redirect_count;
};

void Collect(const char* path, bool upper, void* context) {
  Overlay& overlay = *static_cast<Overlay*>(context);
  if (overlay.layer_count == kMostLayers) {
    overlay.too_many_layers = true;
    return;
  }
  if (upper) overlay.upper = overlay.layer_count;
  overlay.layers[overlay.layer_count++] = path;
}

// The file system type of the layer folder open at `fd` (on `device`),
// walking that file system the first time it is met for this overlay.
std::uint32_t WalkLayerFileSystem(Overlay& overlay, int fd, dev_t device) {
  for (int i = 0; i < overlay.walked_count; ++i) {
    if (overlay.walked[i].device == device) return overlay.walked[i].type;
  }
  const std::uint32_t type = AskFileSystemType(fd);
  if (overlay.walked_count < Overlay::kMostWalked) {
    overlay.walked[overlay.walked_count++] = {device, type};
  }
  AddFileSystem(*overlay.walk, device, fd, 0);
  return type;
}

// `folder` + "/" + `name` in `path`; false where it does not fit.
bool Join(char* path, const char* folder, const char* name) {
  const int written = std::snprintf(path, kPathSize, "%s/%s", folder, name);
  return written > 0 && static_cast<std::size_t>(written) < kPathSize;
}

// The path of layer `layer` as this process reaches it, in `path`.
bool LayerPath(const Overlay& overlay, const char* layer, char* path) {
  if (layer[0] == '/') {
    const int drop = overlay.drop;
    if (drop > 0 && (std::strncmp(layer, overlay.dropped, static_cast<std::size_t>(drop)) != 0 ||
                     (layer[drop] != '/' && layer[drop] != '\0'))) {
      return false;
    }
    const char* rest = layer[drop] == '\0' ? "/" : layer + drop;
    return std::snprintf(path, kPathSize, "%s", rest) < int{kPathSize};
  }
  return overlay.base[0] != '\0' && Join(path, overlay.base, layer);
}

// Whether `path` passes through a symbolic link of procfs: each of them
// (/proc/self, and fd/N, cwd, root below a process's folder) names what
// belongs to the process that follows it.
bool ThroughProcfsLink(const char* path) {
  constexpr std::uint32_t kProcMagic = 0x9fa0;  // PROC_SUPER_MAGIC
  char prefix[kPathSize];
  for (const char* at = path + 1;; ++at) {
    if (*at != '/' && *at != '\0') continue;
    const auto length = static_cast<std::size_t>(at - path);
    if (length >= sizeof prefix) return false;
    std::memcpy(prefix, path, length);
    prefix[length] = '\0';
    struct stat info;
    if (sys::StatAt(AT_FDCWD, prefix, &info, AT_SYMLINK_NOFOLLOW) && S_ISLNK(info.st_mode)) {
      char* slash = std::strrchr(prefix, '/');
      if (slash == prefix)
        slash[1] = '\0';
      else
        *slash = '\0';
      const int folder = sys::Open(prefix, O_PATH | O_DIRECTORY | O_CLOEXEC);
      const bool procfs = folder >= 0 && AskFileSystemType(folder) == kProcMagic;
      if (folder >= 0) sys::Close(folder);
      if (procfs) return true;
    }
    if (*at == '\0') return false;
  }
}

// Opens `path`, in a layer or a layer's own, with `flags`; -1 where this
// process does not reach it. A path through one of procfs's magic links
// (/proc/self/fd/N, /proc/self/cwd) named a folder of the process that
// mounted the overlay, and names another one here: the overlay is then
// unknown (openat2's RESOLVE_NO_MAGICLINKS tells, ELOOP). Where openat2 is
// missing (before Linux 5.6, under valgrind, or a filter refuses it), a
// path through any link of procfs is unknown, told link by link.
int OpenAsHere(Overlay& overlay, const char* path, int flags) {
  const int fd = Calls().openat2(AT_FDCWD, path, flags, 0, RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) return fd;
  if (errno == ELOOP) overlay.walk->storage->unknown = true;
  if (errno != ENOSYS && errno != EPERM) return -1;
  if (ThroughProcfsLink(path)) {
    overlay.walk->storage->unknown = true;
    return -1;
  }
  return sys::Open(path, flags);
}

// Opens the folder of layer `layer` (OpenAsHere), its path in `path`.
int OpenLayer(Overlay& overlay, const char* layer, char* path) {
  if (!LayerPath(overlay, layer, path)) return -1;
  return OpenAsHere(overlay, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The overlay's metadata attribute `name` ("metacopy", "redirect") of the
// layer file at `path`, in the trusted namespace or, for an overlay
// mounted with userxattr, the user one: its length, or -1.
long OverlayAttribute(const char* path, const char* name, char* value, std::size_t size) {
  for (const char* space : {"trusted.overlay.", "user.overlay."}) {
    char attribute[64];
    std::snprintf(attribute, sizeof attribute, "%s%s", space, name);
    const long length = Calls().lgetxattr(path, attribute, value, size);
    if (length >= 0) return length;
  }
  return -1;
}

// Notes where the data of the metacopy at `path` (`relative` below its
// layer) lie, for the layers to be searched for it: its redirect, from the
// layers' root where it begins with "/", else from its own folder; or,
// without one, its own path.
void NoteRedirect(Overlay& overlay, const char* path, const char* relative) {
  char to[kPathSize];
  char target[kPathSize];
  const long length = OverlayAttribute(path, "redirect", target, sizeof target - 1);
  int written;
  if (length <= 0) {
    written = std::snprintf(to, sizeof to, "%s", relative);
  } else {
    target[length] = '\0';
    const char* slash = std::strrchr(relative, '/');
    const int folder =
        slash == nullptr || target[0] == '/' ? 0 : static_cast<int>(slash - relative);
    written = std::snprintf(to, sizeof to, "%.*s%s%s", folder, relative, folder == 0 ? "" : "/",
                            target[0] == '/' ? target + 1 : target);
  }
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof to) {
    overlay.walk->storage->unknown = true;
    return;
  }
  // Each path is searched in every layer once.
  if (overlay.relative != nullptr && std::strcmp(to, overlay.relative) == 0) return;
  for (int i = 0; i < overlay.redirect_count; ++i) {
    if (std::strcmp(to, overlay.redirects[i]) == 0) return;
  }
  if (overlay.redirect_count == kMostRedirects) {
    overlay.walk->storage->unknown = true;
    return;
  }
  std::memcpy(overlay.redirects[overlay.redirect_count++], to,
              static_cast<std::size_t>(written) + 1);
}

// What the path of a merged file names in one layer.
enum class LayerFile { kNone, kData, kMetacopy };

// Adds the regular file at `relative` in the layer at `layer_path`, whose
// folder lies on `layer_device`, a file system of type `layer_type`: its
// own key, in the merged file's place (it is the file the merged one
// reads); the file system it lies in, with its inode, where that is not
// its layer folder's (a btrfs subvolume) or is an overlay (stacked below,
// whose layers hold the file by that inode); and a metacopy's data to
// find.
LayerFile AddLayerFile(Overlay& overlay, const char* layer_path, dev_t layer_device,
                       std::uint32_t layer_type, const char* relative) {
  char path[kPathSize];
  if (*relative == '\0' || !Join(path, layer_path, relative)) return LayerFile::kNone;
  const int fd = OpenAsHere(overlay, path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LayerFile::kNone;
  struct stat file;
  if (!sys::FStat(fd, &file) || !S_ISREG(file.st_mode)) {
    sys::Close(fd);
    return LayerFile::kNone;
  }
  const Walk& walk = *overlay.walk;
  Add(walk, {StorageKey::Kind::kFile, false, file.st_dev, file.st_ino, 0, kToTheEnd});
  // (A walk that stays outside knows neither the layer's device nor its
  // type, 0 for both: it follows every file, and keeps only an overlay's.)
  if (file.st_dev != layer_device || layer_type == kOverlayMagic) {
    AddFileSystem(walk, file.st_dev, fd, file.st_ino);
  }
  sys::Close(fd);
  // A metacopy holds the metadata alone; its data lie in a file of a
  // layer below. Only its attribute tells: its block count does not (an
  // attribute kept in a block, or a file system that counts blocks from
  // the size, as erofs and squashfs do).
  char flag[64];
  if (overlay.metacopy && file.st_size > 0 &&
      OverlayAttribute(path, "metacopy", flag, sizeof flag) >= 0) {
    NoteRedirect(overlay, path, relative);
    return LayerFile::kMetacopy;
  }
  return LayerFile::kData;
}

// One layer: the inode's file in its file system, its file system, and,
// while `search` holds (no layer above had the merged file's data at its
// path), the file at the merged file's path in it. The inode's file is
// only likely (a renamed file keeps its inode, but another layer's file
// system may number an unrelated file alike), so it counts as a file
// inside the layer's file system; the file found at the path is the file
// the merged one reads. False once the data are found, so that the files
// the found one hides below are left alone.
bool AddLayer(Overlay& overlay, const char* layer, bool search) {
  const Walk& walk = *overlay.walk;
  // A walk that stays outside takes the layer files alone: nothing inside
  // a layer's file system, nor the file system itself, nor its folder.
  char path[kPathSize];
  if (walk.outside) {
    if (!search || overlay.relative == nullptr) return false;
    return !LayerPath(overlay, layer, path) ||
           AddLayerFile(overlay, path, 0, 0, overlay.relative) != LayerFile::kData;
  }
  const int fd = OpenLayer(overlay, layer, path);
  if (fd < 0) return search;
  struct stat folder;
  const bool reached = sys::FStat(fd, &folder);
  if (reached && overlay.inode != 0) {
    Add({walk.storage, true, walk.depth, false},
        {StorageKey::Kind::kFile, false, folder.st_dev, overlay.inode, 0, kToTheEnd});
  }
  const std::uint32_t type = reached ? WalkLayerFileSystem(overlay, fd, folder.st_dev) : 0;
  sys::Close(fd);
  if (!reached || !search || overlay.relative == nullptr) return search;
  return AddLayerFile(overlay, path, folder.st_dev, type, overlay.relative) != LayerFile::kData;
}

// The data files of the metacopies found, in every layer, chains followed
// as they are found.
void AddRedirected(Overlay& overlay) {
  for (int next = 0; next < overlay.redirect_count; ++next) {
    for (int i = 0; i < overlay.layer_count; ++i) {
      char path[kPathSize];
      struct stat folder;
      const int fd = OpenLayer(overlay, overlay.layers[i], path);
      if (fd < 0) continue;
      if (sys::FStat(fd, &folder)) {
        const std::uint32_t type =
            overlay.walk->outside ? 0 : WalkLayerFileSystem(overlay, fd, folder.st_dev);
        AddLayerFile(overlay, path, folder.st_dev, type, overlay.redirects[next]);
      }
      sys::Close(fd);
    }
  }
}

// Whether an overlay of these options (read before the layers are
// decoded, which splits them) may hold metacopies: mounted with
// metacopy=on, or without metacopy=off where the module's default is not
// known to be off (the table shows the option only where it is not the
// default; Documentation/filesystems/overlayfs.rst, "Metadata only copy
// up").
bool MayHoldMetacopies(const char* options) {
  if (std::strstr(options, "metacopy=on") != nullptr) return true;
  if (std::strstr(options, "metacopy=off") != nullptr) return false;
  char flag[8];
  return ReadShortFile(AT_FDCWD, "/sys/module/overlay/parameters/metacopy", flag, sizeof flag) <=
             0 ||
         flag[0] != 'N';
}

// The folder from which the kernel resolved the overlay's relative layer
// paths, in overlay.base: among the folders that hold the mount point,
// nearest first, the one from which a layer's folder at the mount's root
// is the folder the mount point shows. For a folder an overlay reports the
// inode number of its topmost layer's folder (overlayfs.rst, "Inode
// properties"), so the match is by that number. False where none is.
bool FindBase(Overlay& overlay, const MountEntry& mount) {
  struct stat shown;
  if (!sys::Stat(mount.mount_point, &shown)) return false;
  char folder[kPathSize];
  if (std::snprintf(folder, sizeof folder, "%s", mount.mount_point) >= int{kPathSize}) return false;
  const char* root = std::strcmp(mount.root, "/") == 0 ? "" : mount.root;
  for (;;) {
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) return false;
    const bool top = slash == folder;
    *slash = '\0';
    const char* candidate = top ? "/" : folder;
    for (int i = 0; i < overlay.layer_count; ++i) {
      const char* layer = overlay.layers[i];
      char path[kPathSize];
      struct stat seen;
      if (layer[0] != '/' &&
          std::snprintf(path, sizeof path, "%s/%s%s", top ? "" : folder, layer, root) <
              int{kPathSize} &&
          sys::Stat(path, &seen) && S_ISDIR(seen.st_mode) && seen.st_ino == shown.st_ino) {
        std::snprintf(overlay.base, sizeof overlay.base, "%s", candidate);
        return true;
      }
    }
    if (top) return false;
  }
}

// Whether this process's root is a folder inside a mount that its mount
// table does not show (a chroot into a folder): the mount that holds "/"
// is missing from the table, whose mount points are shown from this root.
bool RootInsideAHiddenMount() {
  const int fd = sys::Open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int id = AskMountId(fd);
  sys::Close(fd);
  return id >= 0 && FindMount(id, 0, &SharedMountEntry()) == MountLookup::kMissing;
}

// Where this process's root is another folder than the root the overlay
// was mounted in (a chroot), an absolute layer path names its folder from
// that other root. How much of the front of such paths to drop, in
// overlay.drop: none where the topmost layer's folder at the mount's root,
// by its path as it stands, is the folder that the mount point shows (by
// inode number, as FindBase); else the least, up to a "/", after which it
// is. Where none is, the paths stand; but where the topmost one reaches
// nothing and this process's root is a folder inside a hidden mount, they
// may name folders that it reaches by other paths: unknown. (A container's
// root is a mount of its own, and the layers of its image out of its
// reach add nothing.) The folders' numbers tell only where the kernel
// gives the topmost layer's (layers on one file system, or xino with an
// upper layer).
void FindDrop(Overlay& overlay, const MountEntry& mount) {
  overlay.drop = 0;
  const int top = overlay.upper >= 0 ? overlay.upper : 0;
  if (overlay.layer_count == 0 || overlay.layers[top][0] != '/') return;
  struct stat shown;
  if (!sys::Stat(mount.mount_point, &shown)) return;
  const char* layer = overlay.layers[top];
  const char* root = std::strcmp(mount.root, "/") == 0 ? "" : mount.root;
  bool reached = false;
  for (const char* from = layer; from != nullptr; from = std::strchr(from + 1, '/')) {
    char path[kPathSize];
    struct stat seen;
    if (std::snprintf(path, sizeof path, "%s%s", from, root) >= int{kPathSize} ||
        !sys::Stat(path, &seen) || !S_ISDIR(seen.st_mode)) {
      continue;
    }
    reached |= from == layer;
    if (seen.st_ino == shown.st_ino) {
      overlay.drop = static_cast<int>(from - layer);
      overlay.dropped = layer;
      return;
    }
  }
  if (!reached && RootInsideAHiddenMount()) overlay.walk->storage->unknown = true;
}

// The path of the file open at `fd` below the overlay's root, relative (no
// leading "/"), in `relative`; false where it cannot be told.
bool PathInside(int fd, const MountEntry& mount, char* relative, std::size_t size) {
  char link[64];
  char path[kPathSize];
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
  // Large (the mount table's line, the layers, the redirects' paths): off
  // the stack, one at a time for each depth of overlays stacked on one
  // another, so that a small stack holds the deepest walk.
  static Overlay overlays[kMaxDepth + 2];
  if (walk.depth >= kMaxDepth + 2) {
    walk.storage->unknown = true;
    return;
  }
  Overlay& overlay = overlays[walk.depth];
  MountEntry& mount = overlay.mount;
  const int id = AskMountId(fd);
  if (id < 0 || FindMount(id, 0, &mount) != MountLookup::kFound) {
    walk.storage->unknown = true;
    return;
  }
  overlay.walk = &walk;
  overlay.inode = inode;
  overlay.layer_count = 0;
  overlay.too_many_layers = false;
  overlay.upper = -1;
  overlay.metacopy = inode != 0 && MayHoldMetacopies(mount.options);
  overlay.base[0] = '\0';
  Overlay::Walked walked[Overlay::kMostWalked];
  overlay.walked = walked;
  overlay.walked_count = 0;
  overlay.redirect_count = 0;
  overlay.relative =
      inode != 0 && PathInside(fd, mount, overlay.relative_text, sizeof overlay.relative_text)
          ? overlay.relative_text
          : nullptr;
  ForEachOverlayLayer(mount.options, &Collect, &overlay);
  if (overlay.too_many_layers) {
    walk.storage->unknown = true;
    return;
  }
  // The layers this file may lie in: all of them, or for a new file the
  // upper one.
  auto may_hold = [&overlay](int layer) { return overlay.inode != 0 || layer == overlay.upper; };
  bool any_relative = false;
  for (int i = 0; i < overlay.layer_count; ++i) {
    any_relative |= may_hold(i) && overlay.layers[i][0] != '/';
  }
  if (any_relative && !FindBase(overlay, mount)) walk.storage->unknown = true;
  FindDrop(overlay, mount);
  // From the top: the upper layer, then the lower ones in their order.
  bool search = true;
  if (overlay.upper >= 0) search = AddLayer(overlay, overlay.layers[overlay.upper], search);
  for (int i = 0; i < overlay.layer_count; ++i) {
    if (i != overlay.upper && may_hold(i)) search = AddLayer(overlay, overlay.layers[i], search);
  }
  AddRedirected(overlay);
}

}  // namespace eqtail::platform::posix::storage
