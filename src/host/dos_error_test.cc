/*
 * Pins the DOS codes that the errno mapping and the Win32 mapping give, first each by its own
 * table and then both together, condition by condition. The expected codes are written as plain
 * numbers, so a changed constant shows up as a failure too. Each row is traced, and EXPECT lets
 * the remaining rows run after a failure.
 */
#include "host/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wrnidx {
namespace {

// ENOENT appears twice because the directory flag changes its code: 2 for the last name, 3 for a
// directory on the way. EIO stands for the errors without a case of their own.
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

TEST(DosErrorCodeOfWin32, MapsSystemErrorsOntoDosCodes) {
  struct Case {
    unsigned long error;  // the values of winerror.h
    int code;
  };
  // The last three rows reach the default. 87 giving 31 shows that unknown values are not passed
  // through, and 33 that a lock violation is not counted with the sharing violation 32.
  const Case kCases[] = {
      {2, 2},     // ERROR_FILE_NOT_FOUND
      {3, 3},     // ERROR_PATH_NOT_FOUND
      {206, 3},   // ERROR_FILENAME_EXCED_RANGE
      {4, 4},     // ERROR_TOO_MANY_OPEN_FILES
      {5, 5},     // ERROR_ACCESS_DENIED
      {32, 5},    // ERROR_SHARING_VIOLATION
      {39, 39},   // ERROR_HANDLE_DISK_FULL
      {112, 39},  // ERROR_DISK_FULL
      {31, 31},   // ERROR_GEN_FAILURE
      {87, 31},   // ERROR_INVALID_PARAMETER
      {33, 31},   // ERROR_LOCK_VIOLATION
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosErrorCodeOfWin32(c.error), c.code);
  }
}

TEST(DosErrorCodeOfWin32, GivesTheCodeOfTheErrnoOfTheSameCondition) {
  struct Case {
    const char* condition;
    unsigned long win32Error;  // the values of winerror.h
    int posixError;
    bool inDirectoryPart;
    int code;
  };
  // A missing drive or share (15, 53, 67) is paired with ENOENT in the directory part, hence 3 and
  // not 2. The EDQUOT row is conditional because some C libraries lack that name.
  const Case kCases[] = {
      {"ERROR_FILE_NOT_FOUND", 2, ENOENT, false, 2},
      {"ERROR_INVALID_NAME", 123, ENOENT, false, 2},
      {"ERROR_PATH_NOT_FOUND", 3, ENOENT, true, 3},
      {"ERROR_INVALID_DRIVE", 15, ENOENT, true, 3},
      {"ERROR_BAD_NETPATH", 53, ENOENT, true, 3},
      {"ERROR_BAD_NET_NAME", 67, ENOENT, true, 3},
      {"ERROR_FILENAME_EXCED_RANGE", 206, ENAMETOOLONG, false, 3},
      {"ERROR_DIRECTORY", 267, ENOTDIR, false, 3},
      {"ERROR_TOO_MANY_OPEN_FILES", 4, EMFILE, false, 4},
      {"ERROR_ACCESS_DENIED", 5, EACCES, false, 5},
      {"ERROR_WRITE_PROTECT", 19, EROFS, false, 5},
      {"ERROR_SHARING_VIOLATION", 32, ETXTBSY, false, 5},
      {"ERROR_CANT_RESOLVE_FILENAME", 1921, ELOOP, false, 5},
      {"ERROR_HANDLE_DISK_FULL", 39, ENOSPC, false, 39},
      {"ERROR_DISK_FULL", 112, ENOSPC, false, 39},
      {"ERROR_FILE_TOO_LARGE", 223, EFBIG, false, 39},
#ifdef EDQUOT
      {"ERROR_DISK_QUOTA_EXCEEDED", 1295, EDQUOT, false, 39},
#endif
      {"ERROR_GEN_FAILURE", 31, EIO, false, 31},
      {"ERROR_NOT_ENOUGH_MEMORY", 8, ENOMEM, false, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.condition);
    // Both functions are held to the same number, so a change made to only one of them fails, and
    // the failing line tells which.
    EXPECT_EQ(DosErrorCodeOfWin32(c.win32Error), c.code);
    EXPECT_EQ(DosErrorCode(c.posixError, c.inDirectoryPart), c.code);
  }
}

}  // namespace
}  // namespace wrnidx
