#pragma once

namespace wrnidx {

// The DOS error code reported for a failed system call's errno: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 39 disk full, 31 anything else.
// `inDirectoryPart` tells that the call failed while reaching a directory of the path.
int DosErrorCode(int posixError, bool inDirectoryPart);

}  // namespace wrnidx
