// SPDX-License-Identifier: MIT
// The mount table of this process (/proc/self/mountinfo, described in the
// kernel's Documentation/filesystems/proc.rst, "mountinfo"), and the layers
// that an overlay's options name (Documentation/filesystems/overlayfs.rst).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace eqtail::platform::posix::storage {

// The longest line that a lookup reads (an overlay of many layers prints
// long ones); a table with a longer line is unreadable.
constexpr std::size_t kMountLineSize = 65536;

// One line of the table, owned by the caller of FindMount: the strings
// point into its `text`. All but `options` are unescaped.
struct MountEntry {
  int id;
  dev_t device;
  const char* root;
  const char* mount_point;
  const char* type;
  const char* source;
  // The super block's options as the table prints them: split at "," (a
  // "," inside a value is escaped), each still escaped.
  char* options;
  char text[kMountLineSize];
};

enum class MountLookup { kFound, kMissing, kUnreadable };

// An entry too large for a stack frame (a walk nests, and a small stack
// must hold it), for a lookup whose answer is used before the walk goes
// on: the next lookup into it overwrites it. A lookup whose answer must
// outlast a deeper walk (an overlay's layers) keeps an entry of its own
// for each depth.
MountEntry& SharedMountEntry();

// The line of mount `id` where `id` >= 0; else the first line of a file
// system with device number `device`.
MountLookup FindMount(int id, dev_t device, MountEntry* entry);

// Undoes the table's escapes in place: the kernel prints a space, a tab, a
// line end, a backslash, and in options a "," and a "=", as a backslash and
// three octal digits (seq_escape, fs/seq_file.c; mangle in fs/
// proc_namespace.c).
void Unescape(char* text);

// Calls `layer` with the path of each layer that an overlay's `options`
// (as in MountEntry, changed in place) name, decoded as the kernel decodes
// them (fs/overlayfs/params.c): upperdir, and lowerdir as a list split at
// ":" in which a backslash escapes the next byte (a ":" in a path is
// "\:"), both unescaped so; each lowerdir+ and datadir+ as it stands.
void ForEachOverlayLayer(char* options, void (*layer)(const char* path, bool upper, void* context),
                         void* context);

}  // namespace eqtail::platform::posix::storage
