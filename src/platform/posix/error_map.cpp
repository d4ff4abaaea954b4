// SPDX-License-Identifier: MIT
#include "platform/posix/error_map.h"

#include <cerrno>

namespace eqtail::platform::posix {
namespace {

// The one table of translations; the README and the manual page show it,
// and a test holds them to it. No errno that passes unchanged may equal a
// code with a message of its own (2 to 5, 100, 101, 106) or a run-time code
// (102 to 105): those that would are translated to the Windows number for
// the same condition (the network errors to the Windows socket numbers).
constexpr ErrnoRow kErrnoTable[] = {
    {"ENOENT", ENOENT, 2},
    {"ENOTDIR", ENOTDIR, 3},
    {"ENAMETOOLONG", ENAMETOOLONG, 3},
    {"EMFILE", EMFILE, 4},
    {"ENFILE", ENFILE, 4},
    {"EACCES", EACCES, 5},
    {"EPERM", EPERM, 5},
    {"EISDIR", EISDIR, 5},
    {"EBADF", EBADF, 6},
    {"ENOMEM", ENOMEM, 8},
    {"EROFS", EROFS, 19},
    {"ENXIO", ENXIO, 21},
    {"ENODEV", ENODEV, 21},
    {"ETXTBSY", ETXTBSY, 32},
    {"EEXIST", EEXIST, 80},
    {"EINVAL", EINVAL, 87},
    {"ESRCH", ESRCH, 87},
    {"ENOSPC", ENOSPC, 112},
    {"EBUSY", EBUSY, 170},
    {"EFBIG", EFBIG, 223},
    {"EPIPE", EPIPE, 232},
    {"EIO", EIO, 1117},
    {"EDQUOT", EDQUOT, 1295},
    {"ELOOP", ELOOP, 1921},
    {"EINTR", EINTR, 10004},
    {"ENETDOWN", ENETDOWN, 10050},
    {"ENETUNREACH", ENETUNREACH, 10051},
    {"ENETRESET", ENETRESET, 10052},
    {"ECONNABORTED", ECONNABORTED, 10053},
    {"ECONNRESET", ECONNRESET, 10054},
    {"ENOBUFS", ENOBUFS, 10055},
    {"EISCONN", EISCONN, 10056},
};

}  // namespace

std::span<const ErrnoRow> ErrnoTable() {
  return kErrnoTable;
}

std::int32_t TranslateErrno(int errno_value) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.code;
  }
  return errno_value;
}

namespace {
thread_local std::int32_t t_last_error = 0;
}  // namespace

void SetLastError(std::int32_t code) {
  t_last_error = code;
}

void SetLastErrno(int errno_value) {
  t_last_error = TranslateErrno(errno_value);
}

std::int32_t LastError() {
  return t_last_error;
}

}  // namespace eqtail::platform::posix
