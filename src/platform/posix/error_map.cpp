#include "platform/posix/error_map.h"

#include <cerrno>

namespace eqtail::platform::posix {
namespace {

struct ErrnoRow {
  int errno_value;
  std::int32_t code;
};

// The one table of translations. Keep the README's copy in step.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {EMFILE, 4},    {ENFILE, 4},   {EACCES, 5},  {EPERM, 5},
    {EISDIR, 5},   {EBADF, 6},        {ENOMEM, 8},    {EROFS, 19},   {ENXIO, 21},  {ENODEV, 21},
    {ETXTBSY, 32}, {EEXIST, 80},      {EINVAL, 87},   {ENOSPC, 112}, {EBUSY, 170}, {EFBIG, 223},
    {EPIPE, 232},  {EIO, 1117},       {EDQUOT, 1295}, {ELOOP, 1921},
};

}  // namespace

std::int32_t TranslateErrno(int errno_value) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.errno_value == errno_value) return row.code;
  }
  return errno_value;
}

}  // namespace eqtail::platform::posix
