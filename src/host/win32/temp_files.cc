#include "host/win32/temp_files.h"

#include <cwchar>

#include "host/failure_message.h"
#include "host/temp_registry.h"
#include "host/temporary_name.h"
#include "host/win32/standard_streams.h"
#include "host/win32/system.h"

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
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  if (process == nullptr) {
    return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; else one we may not see
  }
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool SameUnitsIgnoringCase(const wchar_t* a, const wchar_t* b, std::size_t length) {
  auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; };
  for (std::size_t i = 0; i < length; ++i) {
    if (upper(a[i]) != upper(b[i])) {
      return false;
    }
  }
  return true;
}

// Deletes the file at the long path `path` and says so; where it cannot, says that.
void RemoveAndTell(const WidePath& path) {
  BoundedText<kWidePathCapacity * 3> utf8;
  Utf8OfSystemPath(path.chars, utf8);
  if (DeleteFileW(path.chars)) {
    TellStandardError(kNoteRemoved, utf8, kNoteLeftByEndedRun);
    return;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    return;  // another run has tidied it meanwhile
  }
  // The index does not depend on it: the run goes on, and a later one tries again.
  BoundedText<1024> why;
  CopyText(why, ": ");
  ReasonOfError(error, TextRef{why.bytes + 2, why.kCapacity - 2});
  TellStandardError(kNoteCannotRemove, utf8, why);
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

bool Win32TempFiles::Writes(const WidePath& directory, const wchar_t* name, std::size_t length) {
  Guard guard;
  for (int i = 0; i < kCapacity; ++i) {
    const wchar_t* path = entries[i].path;
    std::size_t pathLength = std::wcslen(path);
    std::size_t ownLength = 0;
    std::uint32_t processId = 0;
    if (entries.IsUsed(i) && pathLength > directory.length + 1 &&
        std::wmemcmp(path, directory.chars, directory.length) == 0 &&
        path[directory.length] == L'\\' &&
        ParseTemporaryName(path + directory.length + 1, pathLength - directory.length - 1,
                           ownLength, processId) &&
        ownLength == length && SameUnitsIgnoringCase(path + directory.length + 2, name, length)) {
      return true;
    }
  }
  return false;
}

bool Win32TempFiles::RemoveIfLeftover(const WidePath& directory, const wchar_t* name,
                                      std::size_t length) {
  std::size_t ownLength = 0;
  std::uint32_t processId = 0;
  // Only the temporary file of an index file this run is writing in this directory, of a
  // process that has ended; one of this process's number is this run's own.
  if (name[0] != L'.' || !ParseTemporaryName(name, length, ownLength, processId) ||
      processId == GetCurrentProcessId() || !Writes(directory, name + 1, ownLength) ||
      !ProcessHasEnded(processId)) {
    return false;
  }
  WidePath path;
  if (!AssignWide(path, directory.chars, directory.length) ||
      !AppendComponent(path, name, length)) {
    return false;
  }
  RemoveAndTell(path);
  return true;
}

void Win32TempFiles::RemoveEarlierOfThisNumber(const WidePath& path) {
  RemoveAndTell(path);
}

}  // namespace wrnidx
