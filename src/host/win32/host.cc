#include "host/win32/host.h"

#include <cstdlib>
#include <new>

#include "host/failure_message.h"
#include "host/read_ahead_cores.h"
#include "host/system_host.h"
#include "host/win32/console.h"
#include "host/win32/directory_search.h"
#include "host/win32/file_table.h"
#include "host/win32/path_resolver.h"
#include "host/win32/slot_loader.h"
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

// The Windows host: its parts, each doing one job, built whole in this order. The host holds
// every buffer of the run. It is made with malloc, whose failure is a null pointer, not an
// exception: with memory that tight there may be none left to throw one.
class Win32Host final : public Host {
 public:
  Win32Host(int readAheadWorkers, Win32SystemCalls& calls)
      : resolver_(console_, calls),
        searches_(resolver_, console_, calls, readAheadWorkers),
        files_(resolver_, searches_, console_) {
    // Nothing has been changed yet: a run on the same store ends first.
    LockStore();
  }
  ~Win32Host() override { console_.Flush(); }

  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
  }
  static void operator delete(void* memory) noexcept { std::free(memory); }
  static void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

  void Print(TextView text) override { console_.Print(text); }
  File& CreateFile(TextView dosPath) override { return files_.Create(dosPath); }
  File& OpenFile(TextView dosPath) override { return files_.Open(dosPath); }
  File& OpenFile(const DirSearch& search) override {
    return OpenSearchEntry(*this, files_, searches_, search);
  }
  bool Refill(File& file) override { return files_.Refill(file); }
  void Flush(File& file) override { files_.Flush(file); }
  void Seek(File& file, std::uint32_t offset) override { files_.Seek(file, offset); }
  void Close(File& file) override { files_.Close(file); }
  bool DeleteEmptyFile(TextView dosPath) override { return files_.DeleteEmptyFile(dosPath); }
  using Host::FindFirst;
  bool FindFirst(TextView pattern, std::uint8_t mask, DirSearch& search,
                 SearchAhead ahead) override {
    return searches_.FindFirst(pattern, mask, search, ahead);
  }
  bool FindNext(DirSearch& search) override { return searches_.FindNext(search); }
  void ShowProgress() override { console_.FlushIfLive(); }
  [[noreturn]] void FailToStart() override { FailToStartWith(console_); }
  void CurrentDirectory(TextRef fullPath) override { resolver_.CurrentDirectory(fullPath); }
  [[noreturn]] void FailFileOperation(TextView label, TextView dosPath, int dosCode) override {
    WidePath systemPath;
    resolver_.SystemPathOf(dosPath, systemPath);
    console_.Fail(label, dosPath, dosCode, systemPath.chars, Win32ErrorOfDosCode(dosCode));
  }
  [[noreturn]] void FailPathTooLong(TextView label, TextView dosPath, int dosCode, TextView first,
                                    TextView second, std::size_t capacity) override {
    BoundedText<2 * kPathCapacity + 2> whole;
    JoinPath(whole, first, second);
    BoundedText<64> reason;
    WritePathTooLong(reason, capacity);
    WidePath systemPath;
    resolver_.SystemPathOf(whole, systemPath);
    console_.FailSaying(label, dosPath, dosCode, systemPath.chars, reason);
  }
  void Tell(TextView line) override { console_.Tell(line); }
  bool TellsTerminal() override { return console_.ErrorIsTerminal(); }
  std::uint64_t Microseconds() override {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
    return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
  }
  bool CountLines(TextView dosPath, std::uint64_t& lines) override {
    return files_.CountLines(dosPath, lines);
  }

 private:
  Win32Console console_;
  Win32PathResolver resolver_;
  Win32DirectorySearches searches_;
  Win32FileTable files_;
};

}  // namespace

std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers) {
  return MakeWin32Host(readAheadWorkers, RealWin32SystemCalls());
}

std::unique_ptr<Host> MakeWin32Host(int readAheadWorkers, Win32SystemCalls& calls) {
  // Without room for its buffers the run cannot begin.
  std::unique_ptr<Host> host(new (std::nothrow) Win32Host(readAheadWorkers, calls));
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
  // The workers as the processors the run may use want them.
  return MakeWin32Host(ReadAheadWorkersOn(CoresOfRun(), kWin32ReadAheadWorkers));
}

}  // namespace wrnidx
