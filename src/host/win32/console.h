#pragma once

#include <cstddef>

#include "host/buffered_console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Standard output of the Windows host, and the one way a run ends on a failed file operation.
// The bytes go out unchanged (CR LF as the tool writes them, no text-mode translation). Output
// to a console is written as it comes, so progress marks show live; output to a file or pipe
// is collected. Nothing written to the console can stop the run.
class Win32Console final : public BufferedConsole {
 public:
  Win32Console();
  // Removes the run's temporary files, writes out the console and prints "<label> :
  // <dosPath>. Dos Error Code <n>" and CR LF on a line of its own; tells standard error the
  // same in the system's terms, with the file's real name ("wrnidx: cannot create
  // D:\S\INBOX.FLD\FOLDER.BAG: There is not enough space on the disk.") and ends the process
  // with status 1. `systemPath` is a long path as the wide calls take it.
  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode, const wchar_t* systemPath,
                         unsigned long error);
  // The same with the DOS code of a Win32 error.
  [[noreturn]] void FailWithError(TextView label, TextView dosPath, const wchar_t* systemPath,
                                  unsigned long error);
  // The same where standard error tells `reason` instead of the system's words.
  [[noreturn]] void FailSaying(TextView label, TextView dosPath, int dosCode,
                               const wchar_t* systemPath, TextView reason);

 private:
  [[noreturn]] void End(TextView label, TextView dosPath, int dosCode, const wchar_t* systemPath,
                        TextView reason);
  void WriteOut(const char* bytes, std::size_t count) override;
  void WriteError(const char* bytes, std::size_t count) override;
  void* output_;  // the standard output handle
};

// A Win32 error that stands for a DOS code where no system call failed (a directory in an
// index file's place is access denied, a cut path is a path not found), for the system's
// own message.
unsigned long Win32ErrorOfDosCode(int dosCode);

}  // namespace wrnidx
