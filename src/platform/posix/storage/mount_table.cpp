// SPDX-License-Identifier: MIT
#include "platform/posix/storage/mount_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/posix/storage/layers.h"
#include "platform/posix/system_calls.h"

namespace eqtail::platform::posix::storage {
namespace {

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}

// Splits `line` at spaces into at most `most` fields; their count.
int Fields(char* line, char** fields, int most) {
  // The fields point into `line`, whose spaces become string ends, and a run of spaces counts as
  // one. Words past `most` are dropped.
  int count = 0;
  char* saved = nullptr;
  for (char* word = strtok_r(line, " ", &saved); word != nullptr && count < most;
       word = strtok_r(nullptr, " ", &saved)) {
    fields[count++] = word;
  }
  return count;
}

// Takes one line of the table apart into `entry`. True when it is the one
// wanted.
bool TakeLine(char* line, int id, dev_t device, MountEntry* entry) {
  // The optional fields end at "-", so a line has at least ten fields.
  char* fields[64];
  const int count = Fields(line, fields, 64);
  // Six fixed fields, the "-", and the type, source and options after it make ten.
  if (count < 10) return false;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(fields[2], "%u:%u", &major_number, &minor_number) != 2) return false;
  const int line_id = std::atoi(fields[0]);
  const dev_t line_device = makedev(major_number, minor_number);
  // A negative `id` selects by device number; otherwise `device` is ignored.
  if (id >= 0 ? line_id != id : line_device != device) return false;
  // Fields 0 to 5 are fixed, so the "-" stands at index 6 when there are no optional fields.
  int dash = 6;
  while (dash < count && std::strcmp(fields[dash], "-") != 0) ++dash;
  // This also rejects a line without a "-", where `dash` has reached `count`.
  if (dash + 3 >= count) return false;
  // Decoded only after the split, since a decoded space would have cut a path in two. The options
  // stay escaped for ForEachOverlayLayer to split at ",".
  for (char* field : {fields[3], fields[4], fields[dash + 1], fields[dash + 2]}) Unescape(field);
  entry->id = line_id;
  entry->device = line_device;
  entry->root = fields[3];
  entry->mount_point = fields[4];
  entry->type = fields[dash + 1];
  entry->source = fields[dash + 2];
  entry->options = fields[dash + 3];
  return true;
}

// Undoes overlay's own escapes in place: a backslash stands for the byte
// after it (ovl_unescape).
void UnescapeBackslashes(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    // A backslash that ends the text has nothing to escape and is kept.
    if (*in == '\\' && in[1] != '\0') ++in;
    *out++ = *in;
  }
  *out = '\0';
}

}  // namespace

void Unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8 + 0
    // = 32, a space.
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && IsOctal(in[2]) && IsOctal(in[3])) {
      *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 3;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

MountEntry& SharedMountEntry() {
  static MountEntry entry;
  return entry;
}

MountLookup FindMount(int id, dev_t device, MountEntry* entry) {
  int fd = sys::Open(kMountTable, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return MountLookup::kUnreadable;
  // Line by line through the entry's own buffer, where the line found
  // stays.
  char* const buffer = entry->text;
  constexpr std::size_t kSize = sizeof entry->text;
  std::size_t held = 0;
  MountLookup result = MountLookup::kMissing;
  for (;;) {
    // One byte stays free for the string end written below.
    ssize_t count = sys::Read(fd, buffer + held, kSize - 1 - held);
    if (count < 0) {
      result = MountLookup::kUnreadable;
      break;
    }
    held += static_cast<std::size_t>(count);
    buffer[held] = '\0';
    char* line = buffer;
    bool found = false;
    // On a match the loop stops before the next line is taken apart, so `entry` keeps pointing at
    // the line found.
    for (char* end; !found && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      *end = '\0';
      found = TakeLine(line, id, device, entry);
    }
    if (found) {
      result = MountLookup::kFound;
      break;
    }
    // The start of a line whose end has not been read yet.
    const std::size_t rest = held - static_cast<std::size_t>(line - buffer);
    if (count == 0) break;
    // A full buffer without a line end leaves no room: the next read would ask for 0 bytes and
    // pass for the end of the table, a false kMissing.
    if (rest == kSize - 1) {
      result = MountLookup::kUnreadable;
      break;
    }
    // The unfinished line moves to the front, over lines already rejected; the two ranges may
    // overlap.
    std::memmove(buffer, line, rest);
    held = rest;
  }
  sys::Close(fd);
  return result;
}

void ForEachOverlayLayer(char* options, void (*layer)(const char* path, bool upper, void* context),
                         void* context) {
  // The paths handed to `layer` point into `options` and last only as long as that buffer is left
  // alone.
  char* saved = nullptr;
  for (char* option = strtok_r(options, ",", &saved); option != nullptr;
       option = strtok_r(nullptr, ",", &saved)) {
    // Done after the split at ",", so that a "\054" in a path becomes a "," without ending the
    // option.
    Unescape(option);
    if (std::strncmp(option, "upperdir=", 9) == 0) {
      UnescapeBackslashes(option + 9);
      layer(option + 9, true, context);
    } else if (std::strncmp(option, "lowerdir+=", 10) == 0 ||
               std::strncmp(option, "datadir+=", 9) == 0) {
      layer(std::strchr(option, '=') + 1, false, context);
    } else if (std::strncmp(option, "lowerdir=", 9) == 0) {
      // Split at each ":" that no backslash escapes; "::" (data layers)
      // leaves an empty piece.
      char* piece = option + 9;
      for (char* at = piece;; ++at) {
        // Steps over the escaped byte too, so "a\:b:c" yields "a:b" and "c".
        if (at[0] == '\\' && at[1] != '\0') {
          ++at;
          continue;
        }
        if (*at != ':' && *at != '\0') continue;
        // Noted before the separator is overwritten, after which both cases look alike.
        const bool last = *at == '\0';
        *at = '\0';
        // The text only shrinks within its piece, so `at` still marks where the next one starts.
        UnescapeBackslashes(piece);
        if (*piece != '\0') layer(piece, false, context);
        if (last) break;
        piece = at + 1;
      }
    }
  }
}

}  // namespace eqtail::platform::posix::storage
