#pragma once

#include "host/win32/system.h"

namespace wrnidx {

// The Win32 calls through which the Windows host lists directories and converts names, one
// verb each. Every verb returns what its call returns and sets the last error as it does, so a
// test can derive from this and make a call fail, or answer, exactly as the system could.
class Win32SystemCalls {
 public:
  virtual ~Win32SystemCalls() = default;
  // FindFirstFileExW with FindExInfoStandard, so that each entry comes with its short name
  // (cAlternateFileName, empty where the long name is one already or the volume keeps none).
  virtual HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW& entry);
  virtual BOOL FindNext(HANDLE search, WIN32_FIND_DATAW& entry);
  virtual BOOL FindClose(HANDLE search);
  // GetFileAttributesW.
  virtual DWORD Attributes(const wchar_t* path);
  // GetOEMCP: the code page of every name in the index.
  virtual UINT OemCodePage();
  // WideCharToMultiByte and MultiByteToWideChar, without a default character.
  virtual int ToCodePage(UINT codePage, DWORD flags, const wchar_t* units, int count, char* bytes,
                         int capacity);
  virtual int FromCodePage(UINT codePage, DWORD flags, const char* bytes, int count, wchar_t* units,
                           int capacity);
};

// The system's own.
Win32SystemCalls& RealWin32SystemCalls();

}  // namespace wrnidx
