// The POSIX layer's own logic, below the system calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/error_map.h"
#include "platform/posix/write_all.h"

namespace eqtail::platform::posix {
namespace {

// A write call that takes at most a few bytes at a time and is sometimes
// interrupted, as a slow pipe or a signal makes it.
struct ScriptedWrite {
  static inline std::string written;
  static inline std::vector<long> script;  // per call: bytes to take, or -errno
  static inline std::size_t call = 0;

  static long Call(int, const void* bytes, unsigned long size, int* error) {
    long step = call < script.size() ? script[call] : static_cast<long>(size);
    ++call;
    if (step < 0) {
      *error = static_cast<int>(-step);
      return -1;
    }
    long count = step < static_cast<long>(size) ? step : static_cast<long>(size);
    written.append(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
    return count;
  }

  static void Reset(std::vector<long> steps) {
    written.clear();
    script = std::move(steps);
    call = 0;
  }
};

TEST(WriteAll, ContinuesShortWritesAndRetriesInterruptedOnes) {
  const std::string block(128, 'b');
  ScriptedWrite::Reset({1, -EINTR, 50, 7, -EINTR, 3});
  EXPECT_EQ(WriteAll(1, block.data(), 128, &ScriptedWrite::Call), 0);
  EXPECT_EQ(ScriptedWrite::written, block);
}

TEST(WriteAll, ReportsTheErrorAfterAShortWrite) {
  ScriptedWrite::Reset({100, -ENOSPC});
  EXPECT_EQ(WriteAll(1, std::string(128, 'x').data(), 128, &ScriptedWrite::Call), ENOSPC);
  EXPECT_EQ(ScriptedWrite::written.size(), 100u);
}

TEST(WriteAll, AWriteThatTakesNothingIsAnError) {
  ScriptedWrite::Reset({0});
  EXPECT_EQ(WriteAll(1, "abc", 3, &ScriptedWrite::Call), EIO);
}

TEST(TranslateErrno, MapsToTheWindowsNumbering) {
  const std::pair<int, std::int32_t> rows[] = {
      {ENOTDIR, 3},
      {ENAMETOOLONG, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EROFS, 19},
      {ENXIO, 21},
      {ENODEV, 21},
      {ETXTBSY, 32},
      {EEXIST, 80},
      {EINVAL, 87},
      {ENOSPC, 112},
      {EBUSY, 170},
      {EFBIG, 223},
      {EPIPE, 232},
      {EIO, 1117},
      {EDQUOT, 1295},
      {ELOOP, 1921},
      {ECONNRESET, ECONNRESET},
      {EAGAIN, EAGAIN},
  };
  for (const auto& [errno_value, code] : rows) {
    EXPECT_EQ(TranslateErrno(errno_value), code) << errno_value;
  }
}

}  // namespace
}  // namespace eqtail::platform::posix
