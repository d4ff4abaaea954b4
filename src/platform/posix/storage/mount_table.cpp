// SPDX-License-Identifier: MIT
#include "platform/posix/storage/mount_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace eqtail::platform::posix {
namespace {

const char* g_table = "/proc/self/mountinfo";

// Undoes the table's escapes in place: a space, a tab, a line end, a
// backslash and (in options) a comma stand as \ and three octal digits.
void Unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
        in[3] >= '0' && in[3] <= '7') {
      *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 3;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

// Splits `line` at spaces into at most `most` fields; their count.
int Fields(char* line, char** fields, int most) {
  int count = 0;
  for (char* word = std::strtok(line, " "); word != nullptr && count < most;
       word = std::strtok(nullptr, " ")) {
    fields[count++] = word;
  }
  return count;
}

bool Copy(char* to, std::size_t size, const char* a, const char* b, const char* c) {
  return static_cast<std::size_t>(std::snprintf(to, size, "%s%s%s", a, b, c)) < size;
}

// Adds the file at `relative` inside the overlay layer `layer` (escaped as
// in the table) to the facts.
void AddLayer(char* layer, const char* root, const char* relative, MountFacts* facts) {
  Unescape(layer);
  if (facts->layer_count == MountFacts::kMaxLayers) {
    facts->layers_cut = true;
    return;
  }
  const char* inside = std::strcmp(root, "/") == 0 ? "" : root;
  char* to = facts->layers[facts->layer_count];
  if (!Copy(to, sizeof facts->layers[0], layer, inside, relative)) {
    facts->layers_cut = true;
    return;
  }
  ++facts->layer_count;
}

// The layers that an overlay's options name: upperdir, and lowerdir as a
// list separated by ":" (a ":" of a path escaped as "\:"), or one lowerdir+
// or datadir+ option each.
void AddLayers(char* options, const char* root, const char* relative, MountFacts* facts) {
  char* saved = nullptr;
  for (char* option = strtok_r(options, ",", &saved); option != nullptr;
       option = strtok_r(nullptr, ",", &saved)) {
    if (std::strncmp(option, "upperdir=", 9) == 0) {
      AddLayer(option + 9, root, relative, facts);
    } else if (std::strncmp(option, "lowerdir+=", 10) == 0 ||
               std::strncmp(option, "datadir+=", 9) == 0) {
      AddLayer(std::strchr(option, '=') + 1, root, relative, facts);
    } else if (std::strncmp(option, "lowerdir=", 9) == 0) {
      char* layer = option + 9;
      for (char* at = layer;; ++at) {
        if (at[0] == '\\' && at[1] == ':') {
          std::memmove(at, at + 1, std::strlen(at));
          continue;
        }
        if (*at == ':' || *at == '\0') {
          const bool last = *at == '\0';
          *at = '\0';
          if (*layer != '\0') AddLayer(layer, root, relative, facts);
          if (last) break;
          layer = at + 1;
        }
      }
    }
  }
}

// The part of `path` below `mount_point`, "" for the mount point itself;
// nullptr where the mount point does not hold it.
const char* Below(const char* path, const char* mount_point) {
  if (std::strcmp(mount_point, "/") == 0) return path;
  const std::size_t length = std::strlen(mount_point);
  if (std::strncmp(path, mount_point, length) != 0) return nullptr;
  return path[length] == '/' || path[length] == '\0' ? path + length : nullptr;
}

// Looks at one line of the table. True when it is the one wanted.
bool TakeLine(char* line, dev_t device, const char* path, MountFacts* facts) {
  char* fields[64];
  const int count = Fields(line, fields, 64);
  if (count < 10) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(fields[2], "%u:%u", &major_number, &minor_number) != 2 ||
      makedev(major_number, minor_number) != device) {
    return false;
  }
  int dash = 6;
  while (dash < count && std::strcmp(fields[dash], "-") != 0) ++dash;
  if (dash + 3 > count) return false;
  char* root = fields[3];
  char* mount_point = fields[4];
  Unescape(root);
  Unescape(mount_point);
  const char* relative = path != nullptr ? Below(path, mount_point) : "";
  if (relative == nullptr) return false;
  facts->found = true;
  facts->overlay = std::strcmp(fields[dash + 1], "overlay") == 0;
  Unescape(fields[dash + 2]);
  if (!Copy(facts->source, sizeof facts->source, fields[dash + 2], "", "")) facts->source[0] = '\0';
  if (facts->overlay && path != nullptr && dash + 3 < count) {
    AddLayers(fields[dash + 3], root, relative, facts);
  }
  return true;
}

}  // namespace

bool FindMount(dev_t device, const char* path, MountFacts* facts) {
  facts->found = false;
  facts->overlay = false;
  facts->source[0] = '\0';
  facts->layer_count = 0;
  facts->layers_cut = false;
  int fd = open(g_table, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Line by line through a buffer; a line longer than the buffer makes the
  // table unreadable.
  static char buffer[16384];
  std::size_t held = 0;
  bool readable = true;
  for (;;) {
    ssize_t count = read(fd, buffer + held, sizeof buffer - 1 - held);
    if (count < 0) {
      readable = false;
      break;
    }
    held += static_cast<std::size_t>(count);
    buffer[held] = '\0';
    char* line = buffer;
    for (char* end; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      *end = '\0';
      if (TakeLine(line, device, path, facts)) {
        close(fd);
        return true;
      }
    }
    const std::size_t rest = held - static_cast<std::size_t>(line - buffer);
    if (count == 0) break;
    if (rest == sizeof buffer - 1) {
      readable = false;
      break;
    }
    std::memmove(buffer, line, rest);
    held = rest;
  }
  close(fd);
  return readable;
}

const char* SetMountTable(const char* path) {
  const char* previous = g_table;
  g_table = path != nullptr ? path : "/proc/self/mountinfo";
  return previous;
}

}  // namespace eqtail::platform::posix
