#include "host/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wrnidx {
namespace {

TEST(DosErrorCode, MapsErrnoOntoDosCodes) {
  struct Case {
    int error;
    bool inDirectoryPart;
    int code;
  };
  const Case kCases[] = {
      {ENOENT, false, 2}, {ENOENT, true, 3},   {ENOTDIR, false, 3},
      {EMFILE, false, 4}, {EACCES, false, 5},  {ELOOP, false, 5},
      {EISDIR, false, 5}, {ENOSPC, false, 39}, {EIO, false, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosErrorCode(c.error, c.inDirectoryPart), c.code);
  }
}

}  // namespace
}  // namespace wrnidx
