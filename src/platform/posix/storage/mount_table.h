// SPDX-License-Identifier: MIT
// The mount table of this process (/proc/self/mountinfo, described in the
// kernel's Documentation/filesystems/proc.rst, "mountinfo"): the file
// system that holds a file, by the device number that stat gives the file.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace eqtail::platform::posix {

// What the mount table says of the file system with device number
// `device`: its source (a device path such as /dev/vda1, or a word such as
// "tmpfs"), and for an overlay the layers its options name.
struct MountFacts {
  bool found;
  bool overlay;
  char source[512];
  // For an overlay whose mount point holds `path`: the path of the same
  // file in each of its layers (upper first, then the lower ones), as far
  // as they fit.
  static constexpr int kMaxLayers = 8;
  int layer_count;
  bool layers_cut;  // more layers, or longer paths, than fit
  char layers[kMaxLayers][512];
};

// Fills `facts` for `device` and the file at `path` (an absolute path as
// /proc/self/fd gives it; nullptr where no overlay layers are wanted).
// False when the table cannot be read.
bool FindMount(dev_t device, const char* path, MountFacts* facts);

// The mount table to read; tests point it at a file of their own. nullptr
// restores it. Returns the previous one.
const char* SetMountTable(const char* path);

}  // namespace eqtail::platform::posix
