/*
 * Opens message files and reads them one buffer per call, leaving failures to the caller.
 */
#include "host/win32/message_file.h"

#include "host/host.h"

namespace wrnidx {

HANDLE OpenMessageFile(const wchar_t* path) {
  // Sharing delete lets others rename or remove the file meanwhile.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool ReadMessageFile(HANDLE handle, char* bytes, DWORD& got, DWORD& error) {
  got = 0;
  if (ReadFile(handle, bytes, kFileBufferSize, &got, nullptr)) {
    return true;
  }
  error = GetLastError();
  // An end reported as an error becomes a successful read of 0 bytes.
  if (error == ERROR_HANDLE_EOF) {
    got = 0;
    error = 0;
    return true;
  }
  return false;
}

}  // namespace wrnidx
