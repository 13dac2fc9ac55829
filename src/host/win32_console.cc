/*
 * Writes the program's output and error text to the standard handles and ends the run on a
 * failure. Both failure paths first delete the registered temporary files, then print the failure
 * line, then write a message to standard error and exit with status 1. FailWithError feeds Fail,
 * which gets its reason from Windows, while FailSaying takes the reason from its caller.
 */
#include "host/win32_console.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/host.h"
#include "host/win32_temp_files.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

// WriteFile counts in a DWORD and may write less than asked, so the loop sends bounded chunks and
// advances by what was really written. 0x18000000 bytes go out as 0x10000000, then 0x08000000.
// Zero bytes written ends the loop, which would otherwise spin.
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

}  // namespace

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
    // Any other code still needs some Windows error, so that Fail can look up a text for it.
    default:
      return ERROR_GEN_FAILURE;
  }
}

namespace {

// Every character device passes, NUL as well as a console; a disk file or a pipe does not.
bool IsConsoleWindow(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR;
}

}  // namespace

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

void Win32Console::FailSaying(TextView label, TextView dosPath, int dosCode, TextView systemPath,
                              TextView reason) {
  // DeleteAll takes the lock that a Guard holds, and that lock is not recursive: calling this with
  // a Guard held would hang the run.
  Win32TempFiles::DeleteAll();
  PrintFailureLine(label, dosPath, dosCode);
  BoundedText<Win32TempFiles::kPathCapacity + 512> message;
  WriteFailureMessage(message, label, systemPath, reason);
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), message.bytes, Length(message));
  ExitProcess(1);
}

void Win32Console::Fail(TextView label, TextView dosPath, int dosCode, TextView systemPath,
                        unsigned long error) {
  // Index files not finished keep what they held before this run.
  Win32TempFiles::DeleteAll();
  PrintFailureLine(label, dosPath, dosCode);
  // Standard output may go to a file; the user still sees what failed.
  BoundedText<256> reason;
  // `error` comes in as a parameter because the calls above can change GetLastError. Inserts are
  // ignored since no arguments are passed for them.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, reason.bytes, sizeof reason.bytes - 1, nullptr);
  // System texts end in a line break: "Access is denied.\r\n" goes from 19 characters to 17.
  while (length > 0 && (reason.bytes[length - 1] == '\n' || reason.bytes[length - 1] == '\r')) {
    --length;
  }
  reason.bytes[length] = '\0';
  if (length == 0) {  // the system has no text for it
    BoundedText<kMaxDecimalDigits + 1> number;
    WriteNumber(number, static_cast<std::uint32_t>(error), 0);
    CopyText(reason, "error ");
    AppendText(reason, number);
  }
  BoundedText<Win32TempFiles::kPathCapacity + 512> message;
  WriteFailureMessage(message, label, systemPath, reason);
  WriteAll(GetStdHandle(STD_ERROR_HANDLE), message.bytes, Length(message));
  ExitProcess(1);
}

void Win32Console::FailWithError(TextView label, TextView dosPath, TextView systemPath,
                                 unsigned long error) {
  // The failure line gets the DOS code derived from the error, while the message keeps the exact
  // Windows error.
  Fail(label, dosPath, DosErrorCodeOfWin32(error), systemPath, error);
}

}  // namespace wrnidx
