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
    case EDQUOT:
    case EFBIG:
      return kDosDiskFull;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace wrnidx
