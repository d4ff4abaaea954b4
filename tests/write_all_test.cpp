// SPDX-License-Identifier: MIT
// Writing a whole buffer through a write call that takes part of it or is
// interrupted.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/system_calls.h"
#include "platform/posix/write_all.h"

namespace eqtail::platform::posix {
namespace {

// A write call that takes at most a few bytes at a time and is sometimes
// interrupted, as a slow pipe or a signal makes it.
struct ScriptedWrite {
  static inline std::string written;
  static inline std::vector<long> script;  // per call: bytes to take, or -errno
  static inline std::size_t call = 0;

  static long Call(int, const void* bytes, unsigned long size) {
    long step = call < script.size() ? script[call] : static_cast<long>(size);
    ++call;
    if (step < 0) {
      errno = static_cast<int>(-step);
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

class WholeWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemCalls calls = DefaultSystemCalls();
    calls.write = &ScriptedWrite::Call;
    previous_ = SetSystemCalls(calls);
  }
  void TearDown() override { SetSystemCalls(previous_); }
  SystemCalls previous_ = {};
};

TEST_F(WholeWrite, ContinuesShortWritesAndRetriesInterruptedOnes) {
  const std::string block(128, 'b');
  ScriptedWrite::Reset({1, -EINTR, 50, 7, -EINTR, 3});
  EXPECT_EQ(WriteAll(1, block.data(), 128), 0);
  EXPECT_EQ(ScriptedWrite::written, block);
}

TEST_F(WholeWrite, ReportsTheErrorAfterAShortWrite) {
  ScriptedWrite::Reset({100, -ENOSPC});
  EXPECT_EQ(WriteAll(1, std::string(128, 'x').data(), 128), ENOSPC);
  EXPECT_EQ(ScriptedWrite::written.size(), 100u);
}

TEST_F(WholeWrite, AWriteThatTakesNothingIsAnError) {
  ScriptedWrite::Reset({0});
  EXPECT_EQ(WriteAll(1, "abc", 3), EIO);
}

}  // namespace
}  // namespace eqtail::platform::posix
