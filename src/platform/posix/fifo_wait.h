// SPDX-License-Identifier: MIT
// A FIFO input opened without waiting for its writer (files.h), and the
// wait for that writer that the output's opening or the first read makes.
#pragma once

namespace eqtail::platform::posix {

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
