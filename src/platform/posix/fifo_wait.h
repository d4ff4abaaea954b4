// SPDX-License-Identifier: MIT
// A FIFO input opened without waiting for its writer (files.h), and the
// wait for that writer that the output's opening or the first read makes.
#pragma once

namespace eqtail::platform::posix {

// The FIFO opened for reading whose first read is still to wait for a
// writer; -1 for none. A FIFO is opened for reading without waiting for a
// writer, so that the same FIFO named as the output is refused at once;
// the opening of a regular output, or else the first read, waits for the
// writer instead, as the open would have. The protocol of this one
// descriptor: set by OpenFileForReading (files.h) for a FIFO opened
// O_NONBLOCK; while it is set, OpenFileForWriting makes or truncates
// nothing before WaitForWriter; WaitForWriter clears it and makes the
// FIFO's reads wait again, and ReadFile calls it on a first read that
// comes before any open for writing; CloseFile clears it.
extern int g_fifo_without_writer;

// Whether `path` names a FIFO now.
bool NamesFifo(const char* path);
// Lets reads of `fd` wait for data, as they do on a descriptor opened
// without O_NONBLOCK.
bool ReadsWait(int fd);
// Waits until a writer has come to the FIFO at `fd` and has written or
// gone; then its reads wait for data as usual. Clears the FIFO still
// waiting for its writer (files.h).
bool WaitForWriter(int fd);

}  // namespace eqtail::platform::posix
