// SPDX-License-Identifier: MIT
// The floor under eqtail's 128-byte rule: the transfers eqtail makes for a
// file (open both, one read of 128 bytes per block until a read gives
// nothing, one write of 128 bytes per 128 bytes of output as the output
// grows with the input, the rest in one write, close) and no line work.
// It makes none of eqtail's other calls (locks, stats, the storage
// decision), so it makes fewer calls than eqtail for a small file.
//
//   floor INPUT OUTPUT OUTPUT_SIZE
//
// OUTPUT_SIZE is the size of eqtail's output for INPUT; the writes are
// spread over the reads in proportion, as eqtail's are.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 128 };

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor INPUT OUTPUT OUTPUT_SIZE\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  struct stat info;
  if (in < 0 || out < 0 || fstat(in, &info) != 0) {
    perror("floor");
    return 1;
  }
  long long output_size = atoll(argv[3]);
  long long input_size = info.st_size > 0 ? info.st_size : 1;
  long long read_total = 0, written = 0;
  char block[kBlock];
  for (;;) {
    ssize_t got = read(in, block, kBlock);
    if (got < 0) {
      perror("floor: read");
      return 1;
    }
    if (got == 0) break;
    read_total += got;
    // The output that eqtail has produced by now, in whole blocks.
    long long due = output_size * read_total / input_size;
    while (written + kBlock <= due) {
      if (write(out, block, kBlock) != kBlock) {
        perror("floor: write");
        return 1;
      }
      written += kBlock;
    }
  }
  while (written < output_size) {
    long long piece = output_size - written < kBlock ? output_size - written : kBlock;
    if (write(out, block, (size_t)piece) != piece) {
      perror("floor: write");
      return 1;
    }
    written += piece;
  }
  close(out);
  return 0;
}
