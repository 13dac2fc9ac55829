#include "host/win32/host.h"

#include <new>

#include "host/composed_host.h"
#include "host/system_host.h"
#include "host/win32/console.h"
#include "host/win32/directory_search.h"
#include "host/win32/file_table.h"
#include "host/win32/path_resolver.h"
#include "host/win32/standard_streams.h"
#include "host/win32/system_calls.h"
#include "host/win32/temp_files.h"
#include "host/win32/text.h"

namespace wrnidx {

namespace {

// The run cannot start: there is no memory for what it needs.
[[noreturn]] void FailToStartWith(Win32Console& console) {
  console.FailWithError(kLabelStart, ".", L".", ERROR_NOT_ENOUGH_MEMORY);
}

// Two runs on one store would race each other's deletes and replacements: a run holds a named
// mutex of the store directory for as long as it runs. It is named by the directory's volume
// serial number and file index, so that every path to the directory names the one mutex, and
// it creates nothing in the store and needs no right beyond reading it; the system lets go of
// it when the process ends, however it ends. A run that finds it held says so once and waits;
// Ctrl-C while it waits ends it with nothing done. Where no such mutex can be had, the run
// goes on without it.
void LockStore() {
  HANDLE directory = CreateFileW(L".", FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL known = GetFileInformationByHandle(directory, &info);
  CloseHandle(directory);
  if (!known) {
    return;
  }
  // "Global\wrnidx-store-<serial>-<index high><index low>", in hexadecimal; in the session's
  // own namespace where the global one is refused.
  wchar_t name[64];
  std::size_t at = 0;
  auto put = [&](const wchar_t* text) {
    for (; *text != L'\0'; ++text) {
      name[at++] = *text;
    }
  };
  auto putHex = [&](DWORD value) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      name[at++] = L"0123456789ABCDEF"[(value >> shift) & 0xF];
    }
  };
  HANDLE mutex = nullptr;
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    at = 0;
    put(space);
    put(L"wrnidx-store-");
    putHex(info.dwVolumeSerialNumber);
    put(L"-");
    putHex(info.nFileIndexHigh);
    putHex(info.nFileIndexLow);
    name[at] = L'\0';
    mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
      // Made by a run of another user or an elevated one: waited for all the same, since a
      // mutex of another name would let both runs work on the store at once.
      mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    }
    if (mutex != nullptr) {
      break;
    }
  }
  if (mutex == nullptr) {
    return;
  }
  // A run that ended without letting go leaves it abandoned, which is as good as free.
  if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) {
    return;
  }
  // A mutex does not tell its holder.
  WidePath current;
  current.length = GetCurrentDirectoryW(kWidePathCapacity, current.chars);
  BoundedText<kWidePathCapacity * 3> utf8;
  if (current.length > 0 && current.length < kWidePathCapacity) {
    Utf8OfSystemPath(current.chars, utf8);
  } else {
    CopyText(utf8, ".");
  }
  TellStandardError("waiting for another run on", utf8, " to end");
  // Held until the process ends: the handle is never closed.
  WaitForSingleObject(mutex, INFINITE);
}

struct Win32Parts {
  Win32Parts(int readAheadWorkers, Win32SystemCalls& calls)
      : resolver(console, calls),
        searches(resolver, console, calls, readAheadWorkers),
        files(resolver, searches, console) {
    // Nothing has been changed yet: a run on the same store ends first.
    LockStore();
  }

  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode) {
    WidePath systemPath;
    resolver.SystemPathOf(dosPath, systemPath);
    console.Fail(label, dosPath, dosCode, systemPath.chars, Win32ErrorOfDosCode(dosCode));
  }
  [[noreturn]] void FailSaying(TextView label, TextView dosPath, int dosCode, TextView pathNamed,
                               TextView reason) {
    WidePath systemPath;
    resolver.SystemPathOf(pathNamed, systemPath);
    console.FailSaying(label, dosPath, dosCode, systemPath.chars, reason);
  }
  [[noreturn]] void FailToStart() { FailToStartWith(console); }
  std::uint64_t Microseconds() {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines) {
    return files.CountLines(dosPath, lines);
  }

  Win32Console console;
  Win32PathResolver resolver;
  Win32DirectorySearches searches;
  Win32FileTable files;
};

}  // namespace

std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers) {
  return MakeWin32Host(readAheadWorkers, RealWin32SystemCalls());
}

std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers, Win32SystemCalls& calls) {
  // Without room for its buffers the run cannot begin.
  std::unique_ptr<Host> host(new (std::nothrow) ComposedHost<Win32Parts>(readAheadWorkers, calls));
  if (host == nullptr) {
    Win32Console console;
    FailToStartWith(console);
  }
  return host;
}

void PrepareProcess() {
  Win32TempFiles::InstallCtrlHandler();
}

std::unique_ptr<Host> MakeSystemHost() {
  return MakeWin32Host();
}

}  // namespace wrnidx
