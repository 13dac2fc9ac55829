#include "host/win32/console.h"

#include <cstdint>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/host.h"
#include "host/win32/system.h"
#include "host/win32/temp_files.h"
#include "host/win32/text.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

void WriteAll(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    DWORD chunk = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
      return;  // the console never stops the run
    }
    bytes += written;
    count -= written;
  }
}

// A console window, not just any character device: NUL is one too, and is written to in
// pieces like a file.
bool IsConsoleWindow(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

}  // namespace

void ReasonOfError(unsigned long error, TextRef reason) {
  wchar_t words[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, words, sizeof words / sizeof words[0], nullptr);
  while (length > 0 && (words[length - 1] == L'\n' || words[length - 1] == L'\r')) {
    --length;
  }
  int made = length == 0
                 ? 0
                 : WideCharToMultiByte(CP_UTF8, 0, words, static_cast<int>(length), reason.data,
                                       static_cast<int>(reason.capacity - 1), nullptr, nullptr);
  if (made > 0) {
    reason.data[made] = '\0';
    return;
  }
  BoundedText<kMaxDecimalDigits + 1> number;
  WriteNumber(number, static_cast<std::uint32_t>(error), 0);
  CopyText(reason, "error ");
  AppendText(reason, number);
}

unsigned long Win32ErrorOfDosCode(int dosCode) {
  switch (dosCode) {
    case kDosFileNotFound:
      return ERROR_FILE_NOT_FOUND;
    case kDosPathNotFound:
      return ERROR_PATH_NOT_FOUND;
    case kDosTooManyOpenFiles:
      return ERROR_TOO_MANY_OPEN_FILES;
    case kDosAccessDenied:
      return ERROR_ACCESS_DENIED;
    case kDosDiskFull:
      return ERROR_DISK_FULL;
    default:
      return ERROR_GEN_FAILURE;
  }
}

void WriteStandardError(TextView utf8) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  std::size_t length = Length(utf8);
  if (IsConsoleWindow(error)) {
    WidePath wide;
    int made = MultiByteToWideChar(CP_UTF8, 0, utf8.data, static_cast<int>(length), wide.chars,
                                   static_cast<int>(kWidePathCapacity));
    DWORD written = 0;
    if (made > 0 && WriteConsoleW(error, wide.chars, static_cast<DWORD>(made), &written, nullptr)) {
      return;
    }
  }
  WriteAll(error, utf8.data, length);
}

void TellStandardError(TextView what, TextView systemPath, TextView why) {
  BoundedText<kWidePathCapacity * 3 + 1024> message;
  WriteNote(message, what, systemPath, why);
  WriteStandardError(message);
}

Win32Console::Win32Console()
    : BufferedConsole(IsConsoleWindow(GetStdHandle(STD_OUTPUT_HANDLE)),
                      IsConsoleWindow(GetStdHandle(STD_ERROR_HANDLE))),
      output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

void Win32Console::WriteOut(const char* bytes, std::size_t count) {
  WriteAll(output_, bytes, count);
}

void Win32Console::WriteError(const char* bytes, std::size_t count) {
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), bytes, count);
}

void Win32Console::End(TextView label, TextView dosPath, int dosCode, const wchar_t* systemPath,
                       TextView reason) {
  // Index files not finished keep what they held before this run.
  Win32TempFiles::DeleteAll();
  PrintFailureLine(label, dosPath, dosCode);
  // Standard output may go to a file; the user still sees what failed.
  BoundedText<kWidePathCapacity * 3> path;
  Utf8OfSystemPath(systemPath, path);
  BoundedText<kWidePathCapacity * 3 + 1024> message;
  WriteFailureMessage(message, label, path, reason);
  WriteStandardError(message);
  ExitProcess(1);
}

void Win32Console::Fail(TextView label, TextView dosPath, int dosCode, const wchar_t* systemPath,
                        unsigned long error) {
  BoundedText<1024> reason;
  ReasonOfError(error, reason);
  End(label, dosPath, dosCode, systemPath, reason);
}

void Win32Console::FailWithError(TextView label, TextView dosPath, const wchar_t* systemPath,
                                 unsigned long error) {
  Fail(label, dosPath, DosErrorCodeOfWin32(error), systemPath, error);
}

void Win32Console::FailSaying(TextView label, TextView dosPath, int dosCode,
                              const wchar_t* systemPath, TextView reason) {
  End(label, dosPath, dosCode, systemPath, reason);
}

}  // namespace wrnidx
