/*
 * Assembles the Windows host from its console, path resolver, directory searches and file table,
 * and provides the functions that create it. MakeSystemHost and the one-argument MakeWin32Host
 * both end in the overload that takes the system calls to use. PrepareProcess stands apart from
 * them: until it has run, Ctrl-C ends the process without deleting its temporary files.
 */
#include "host/win32_host.h"

#include <new>

#include "host/composed_host.h"
#include "host/system_host.h"
#include "host/win32_console.h"
#include "host/win32_directory_search.h"
#include "host/win32_file_table.h"
#include "host/win32_path_resolver.h"
#include "host/win32_system_calls.h"
#include "host/win32_temp_files.h"

namespace wrnidx {

namespace {

// The run cannot start: there is no memory for what it needs.
[[noreturn]] void FailToStartWith(Win32Console& console) {
  console.FailWithError(kLabelStart, ".", L".", ERROR_NOT_ENOUGH_MEMORY);
}

struct Win32Parts {
  Win32Parts(int readAheadWorkers, Win32SystemCalls& calls)
      : resolver(console, calls),
        searches(resolver, console, calls, readAheadWorkers),
        files(resolver, searches, console) {}

  // For a caller that has only a DOS path and code: both are translated, so the message can show
  // the system's path and error text.
  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode) {
    WidePath systemPath;
    resolver.SystemPathOf(dosPath, systemPath);
    console.Fail(label, dosPath, dosCode, systemPath.chars, Win32ErrorOfDosCode(dosCode));
  }
  // `dosPath` goes into the failure line and `pathNamed` into the message, so the two may name
  // different files.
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
    // Whole seconds and the remainder are scaled apart, because ticks * 1000000 could overflow 64
    // bits. With 10000000 ticks a second, 25000003 ticks give 2000000 + 500000 microseconds.
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines) {
    return files.CountLines(dosPath, lines);
  }

  // Members are built in this order, and later ones take references to earlier ones, so the order
  // must stay.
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
    // The host's own console was never built, so a local one reports the failure; the call does
    // not return.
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
