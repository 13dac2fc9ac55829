#include "host/win32_temp_files.h"

#include <windows.h>

#include <cwchar>

namespace wrnidx {

namespace {

struct Entry {
  bool used = false;
  wchar_t path[Win32TempFiles::kPathCapacity] = {};
};

SRWLOCK lock = SRWLOCK_INIT;
Entry entries[Win32TempFiles::kCapacity];

// The exit status of a process that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The lock stays taken: the main thread must not rename a file into place after this.
  AcquireSRWLockExclusive(&lock);
  for (Entry& entry : entries) {
    if (entry.used) {
      DeleteFileW(entry.path);
      entry.used = false;
    }
  }
  ExitProcess(kControlCExit);
}

}  // namespace

Win32TempFiles::Guard::Guard() {
  AcquireSRWLockExclusive(&lock);
}

Win32TempFiles::Guard::~Guard() {
  ReleaseSRWLockExclusive(&lock);
}

int Win32TempFiles::Add(const wchar_t* path) {
  std::size_t length = std::wcslen(path);
  if (length >= kPathCapacity) {
    return -1;
  }
  for (int i = 0; i < kCapacity; ++i) {
    if (!entries[i].used) {
      std::wmemcpy(entries[i].path, path, length + 1);
      entries[i].used = true;
      return i;
    }
  }
  return -1;
}

void Win32TempFiles::Remove(int entry) {
  entries[entry].used = false;
}

void Win32TempFiles::DeleteAll() {
  Guard guard;
  for (Entry& entry : entries) {
    if (entry.used) {
      // Opened with FILE_SHARE_DELETE, so a file still open goes when its handle is closed.
      DeleteFileW(entry.path);
      entry.used = false;
    }
  }
}

void Win32TempFiles::InstallCtrlHandler() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace wrnidx
