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
  // The values of winerror.h, spelled here so that this stays a pure function of both builds;
  // each gives the code of the errno of the same condition.
  switch (win32Error) {
    case 2:    // ERROR_FILE_NOT_FOUND, as ENOENT of the last name
    case 123:  // ERROR_INVALID_NAME: a name listed that the system will not open has no usable form
      return kDosFileNotFound;
    case 3:    // ERROR_PATH_NOT_FOUND, as ENOENT of a directory of the path
    case 15:   // ERROR_INVALID_DRIVE
    case 53:   // ERROR_BAD_NETPATH
    case 67:   // ERROR_BAD_NET_NAME
    case 206:  // ERROR_FILENAME_EXCED_RANGE, as ENAMETOOLONG
    case 267:  // ERROR_DIRECTORY, as ENOTDIR
      return kDosPathNotFound;
    case 4:  // ERROR_TOO_MANY_OPEN_FILES
      return kDosTooManyOpenFiles;
    case 5:     // ERROR_ACCESS_DENIED
    case 19:    // ERROR_WRITE_PROTECT, as EROFS
    case 32:    // ERROR_SHARING_VIOLATION, as ETXTBSY
    case 1921:  // ERROR_CANT_RESOLVE_FILENAME, as ELOOP
      return kDosAccessDenied;
    case 39:    // ERROR_HANDLE_DISK_FULL
    case 112:   // ERROR_DISK_FULL
    case 223:   // ERROR_FILE_TOO_LARGE, as EFBIG
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, as EDQUOT
      return kDosDiskFull;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace wrnidx
