#include "host/win32/console.h"

#include <cstdint>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/host.h"
#include "host/win32/standard_streams.h"
#include "host/win32/system.h"
#include "host/win32/temp_files.h"
#include "host/win32/text.h"

namespace wrnidx {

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

Win32Console::Win32Console()
    : BufferedConsole(IsConsoleWindow(GetStdHandle(STD_OUTPUT_HANDLE)),
                      IsConsoleWindow(GetStdHandle(STD_ERROR_HANDLE))),
      output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

void Win32Console::WriteOut(const char* bytes, std::size_t count) {
  WriteAllTo(output_, bytes, count);
}

void Win32Console::WriteError(const char* bytes, std::size_t count) {
  WriteAllTo(GetStdHandle(STD_ERROR_HANDLE), bytes, count);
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
