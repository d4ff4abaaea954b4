// SPDX-License-Identifier: MIT
// The plain writer: what any program that writes a file does to it, with
// no check of what the file shares. It creates or truncates PATH, writes
// SIZE bytes, and syncs them.
//   writer PATH SIZE
// Exit 0 when written; 3 where the open fails, 5 where the first write
// does (the kernel took no byte: a mounted block device, say), 4 where a
// later write or the sync does (the error printed).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: writer PATH SIZE\n");
    return 2;
  }
  long long left = atoll(argv[2]);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    fprintf(stderr, "open: %s\n", strerror(errno));
    return 3;
  }
  char block[65536];
  int first = 1;
  memset(block, 'x', sizeof block);
  while (left > 0) {
    size_t size = left < (long long)sizeof block ? (size_t)left : sizeof block;
    ssize_t written = write(fd, block, size);
    if (written <= 0) {
      fprintf(stderr, "write: %s\n", written < 0 ? strerror(errno) : "nothing written");
      return first ? 5 : 4;
    }
    first = 0;
    left -= written;
  }
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    fprintf(stderr, "fsync: %s\n", strerror(errno));
    return 4;
  }
  close(fd);
  return 0;
}
