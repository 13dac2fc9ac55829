/*
 * Forwards each verb to a Win32 function with no check or retry of its own, so results and the
 * last error reach the caller unchanged.
 */
#include "host/win32/system_calls.h"

namespace wrnidx {

HANDLE Win32SystemCalls::FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW& entry) {
  // The search matches by name alone, so directories and hidden files come back too.
  return FindFirstFileExW(pattern, FindExInfoStandard, &entry, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

BOOL Win32SystemCalls::FindNext(HANDLE search, WIN32_FIND_DATAW& entry) {
  return FindNextFileW(search, &entry);
}

BOOL Win32SystemCalls::FindClose(HANDLE search) {
  // Without the `::` this would call the method itself, without end.
  return ::FindClose(search);
}

DWORD Win32SystemCalls::Attributes(const wchar_t* path) {
  return GetFileAttributesW(path);
}

UINT Win32SystemCalls::OemCodePage() {
  return GetOEMCP();
}

int Win32SystemCalls::ToCodePage(UINT codePage, DWORD flags, const wchar_t* units, int count,
                                 char* bytes, int capacity) {
  // For UTF-8 the last two arguments must be null, or the call fails.
  return WideCharToMultiByte(codePage, flags, units, count, bytes, capacity, nullptr, nullptr);
}

int Win32SystemCalls::FromCodePage(UINT codePage, DWORD flags, const char* bytes, int count,
                                   wchar_t* units, int capacity) {
  return MultiByteToWideChar(codePage, flags, bytes, count, units, capacity);
}

Win32SystemCalls& RealWin32SystemCalls() {
  // Made on the first call and shared by every caller after it.
  static Win32SystemCalls calls;
  return calls;
}

}  // namespace wrnidx
