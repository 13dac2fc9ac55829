#pragma once

namespace wrnidx {

// The DOS error code reported for a failed system call's errno: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 39 disk full, 31 anything else.
// `inDirectoryPart` tells that the call failed while reaching a directory of the path.
int DosErrorCode(int posixError, bool inDirectoryPart);

// The same codes for a failed Win32 call's GetLastError(): file not found 2, path not found
// (also a name too long) 3, too many open files 4, access denied and sharing violation 5, disk
// full 39, anything else 31.
int DosErrorCodeOfWin32(unsigned long win32Error);

}  // namespace wrnidx
