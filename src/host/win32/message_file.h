#pragma once

#include <cstdint>

#include "host/win32/system.h"

namespace wrnidx {

// How the Windows host opens and reads a message file, the same for the file table and for the
// read-ahead's slot loader.

// Opens the message file at the long path `path` for reading, shared with writers, so a message
// another program is still writing is read as it stands; the long path names a file even where
// its name is a device's (nul.art). The handle, or INVALID_HANDLE_VALUE and the error.
HANDLE OpenMessageFile(const wchar_t* path);
// Reads the next buffer of an open message file into `bytes` (room for kFileBufferSize): true
// with `got`, 0 at its end, or false with `error`.
bool ReadMessageFile(HANDLE handle, char* bytes, DWORD& got, DWORD& error);

// A handle as the read-ahead keeps an open file (its LoadedFile), and back; the value of
// INVALID_HANDLE_VALUE is the read-ahead's kNoFile.
inline HANDLE HandleOfLoaded(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}
inline std::intptr_t LoadedOfHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

}  // namespace wrnidx
