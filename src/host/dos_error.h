#pragma once

namespace wrnidx {

// The DOS error code reported for a failed system call's errno: 2 file not found, 3 path not
// found, 4 too many open files, 5 access denied, 39 disk full, 31 anything else.
// `inDirectoryPart` tells that the call failed while reaching a directory of the path.
int DosErrorCode(int posixError, bool inDirectoryPart);

// The same codes for a failed Win32 call's GetLastError(), each the code DosErrorCode gives the
// errno of the same condition: file not found (and a name the system will not take) 2; path
// not found, a name too long, a file where a directory is meant, a drive or share not there 3;
// too many open files 4; access denied, a sharing violation, a write-protected volume, a link
// that cannot be resolved 5; disk full, quota exceeded, a file too large 39; anything else 31.
int DosErrorCodeOfWin32(unsigned long win32Error);

}  // namespace wrnidx
