#pragma once

#include <cstddef>

#include "host/buffered_console.h"
#include "host/posix/standard_streams.h"
#include "host/posix/system_calls.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Standard output of the POSIX host, and the one way a run ends on a failed file operation.
class PosixConsole final : public BufferedConsole {
 public:
  // Standard output goes to `sink` (standard output itself when none is given); where the sink
  // writes behind the run, the end of a failed run comes after everything put before it.
  explicit PosixConsole(SystemCalls& calls = RealSystemCalls(), ConsoleSink* sink = nullptr);
  // Hands what the console holds to its sink, so that behind the run it comes before the file
  // operation asked for next.
  void HandOverToWriter();
  // Removes the run's temporary files, writes out the console and prints "<label> :
  // <dosPath>. Dos Error Code <n>" and CR LF, on a line of its own; tells standard error the
  // same in the host's terms ("wrnidx: cannot create /u/s/INBOX.FLD/FOLDER.BAG: No space left
  // on device") and ends the process with status 1.
  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode, TextView hostPath,
                         int error);
  // The same with the DOS code of `error`; `inDirectoryPart` tells that the call failed while
  // reaching a directory of the path.
  [[noreturn]] void FailWithErrno(TextView label, TextView dosPath, TextView hostPath, int error,
                                  bool inDirectoryPart);
  // The same where standard error tells more than the label: "wrnidx: cannot <verb>
  // <hostPath>: <reason>" ("cannot read the directory /u/s/DRAFTS.FLD: Permission denied").
  [[noreturn]] void FailSaying(TextView label, TextView dosPath, int dosCode, TextView verb,
                               TextView hostPath, TextView reason);
  // A directory of the path cannot be opened or looked at: standard error names that
  // directory ("cannot read the directory /u/s/DRAFTS.FLD: Permission denied").
  [[noreturn]] void FailReadingDirectory(TextView label, TextView dosPath,
                                         TextView directoryHostPath, int error);
  // Tells standard error of a file the run moved or removed besides its index files:
  // "wrnidx: <what> <hostPath><why>" and a line end.
  void Tell(TextView what, TextView hostPath, TextView why);
  void Tell(TextView line);

 private:
  void WriteOut(const char* bytes, std::size_t count) override;
  void WriteError(const char* bytes, std::size_t count) override;
  // Writes out all that was printed so far, before standard error is written.
  void ShowWhatWasPrinted();

  SystemCalls& calls_;
  StandardOutput standardOutput_;
  ConsoleSink& sink_;
  bool handingOver_ = false;
};

// An errno that stands for a DOS code where no system call failed (a refused symlink is
// access denied, a cut path is a path not found), for the host's own message.
int ErrorOfDosCode(int dosCode);

}  // namespace wrnidx
