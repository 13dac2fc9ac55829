#include "host/dos_error.h"

#include <cerrno>

#include "host/host.h"

namespace wrnidx {

int DosErrorCode(int posixError, bool inDirectoryPart) {
  switch (posixError) {
    case ENOENT:
      return inDirectoryPart ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symlink refused where an index file goes
    case EISDIR:
    case ETXTBSY:
    case ENXIO:
      return kDosAccessDenied;
    case ENOSPC:
#ifdef EDQUOT  // not in every C library's errno.h
    case EDQUOT:
#endif
    case EFBIG:
      return kDosDiskFull;
    default:
      return kDosGeneralFailure;
  }
}

int DosErrorCodeOfWin32(unsigned long win32Error) {
  // The values of winerror.h, spelled here so that this stays a pure function of both builds.
  switch (win32Error) {
    case 2:  // ERROR_FILE_NOT_FOUND
      return kDosFileNotFound;
    case 3:    // ERROR_PATH_NOT_FOUND
    case 206:  // ERROR_FILENAME_EXCED_RANGE, as ENAMETOOLONG
      return kDosPathNotFound;
    case 4:  // ERROR_TOO_MANY_OPEN_FILES
      return kDosTooManyOpenFiles;
    case 5:   // ERROR_ACCESS_DENIED
    case 32:  // ERROR_SHARING_VIOLATION
      return kDosAccessDenied;
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
      return kDosDiskFull;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace wrnidx
