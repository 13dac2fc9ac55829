#include "host/win32_temp_files.h"

#include <cwchar>

#include "host/failure_message.h"
#include "host/temp_name.h"
#include "host/temp_registry.h"
#include "host/win32_console.h"
#include "host/win32_system.h"

namespace wrnidx {

namespace {

struct Entry {
  wchar_t path[kWidePathCapacity];
};

SRWLOCK lock = SRWLOCK_INIT;
TempRegistry<Entry, Win32TempFiles::kCapacity> entries;

// The exit status of a process that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The lock stays taken: the main thread must not rename a file into place after this.
  AcquireSRWLockExclusive(&lock);
  entries.TakeEach([](Entry& entry) { DeleteFileW(entry.path); });
  ExitProcess(kControlCExit);
}

// Whether the run that made a temporary file with this process number is over. Windows gives
// a number to a new process soon after its last one ended, so a live process of that number
// keeps the file, whatever program it is.
bool ProcessHasEnded(std::uint32_t processId) {
  if (processId == GetCurrentProcessId()) {
    return true;  // this run's own files are in the registry, and are never looked at here
  }
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; else one we may not see
  }
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool IsRegistered(const WidePath& path) {
  Win32TempFiles::Guard guard;
  for (int i = 0; i < Win32TempFiles::kCapacity; ++i) {
    if (entries.IsUsed(i) && std::wcscmp(entries[i].path, path.chars) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

Win32TempFiles::Guard::Guard() {
  AcquireSRWLockExclusive(&lock);
}

Win32TempFiles::Guard::~Guard() {
  ReleaseSRWLockExclusive(&lock);
}

int Win32TempFiles::Add(const WidePath& path) {
  int index = entries.FindFree();
  if (index >= 0) {
    std::wmemcpy(entries[index].path, path.chars, path.length + 1);
    entries.Publish(index);
  }
  return index;
}

void Win32TempFiles::Remove(int entry) {
  entries.Retire(entry);
}

void Win32TempFiles::DeleteAll() {
  Guard guard;
  // Opened with FILE_SHARE_DELETE, so a file still open goes when its handle is closed.
  entries.TakeEach([](Entry& entry) { DeleteFileW(entry.path); });
}

void Win32TempFiles::InstallCtrlHandler() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool Win32TempFiles::RemoveIfLeftover(const WidePath& directory, const wchar_t* name,
                                      std::size_t length) {
  TempNameParts parts;
  if (name[0] != L'.' || !ParseTempName(name, length, parts) || !ProcessHasEnded(parts.processId)) {
    return false;
  }
  WidePath path;
  if (!AssignWide(path, directory.chars, directory.length) ||
      !AppendComponent(path, name, length) || IsRegistered(path) || !DeleteFileW(path.chars)) {
    return false;
  }
  BoundedText<kWidePathCapacity * 3> utf8;
  Utf8OfSystemPath(path.chars, utf8);
  BoundedText<kWidePathCapacity * 3 + 128> message;
  WriteNote(message, "removed", utf8, ", a temporary file left by a run that ended unfinished");
  WriteStandardError(message);
  return true;
}

}  // namespace wrnidx
