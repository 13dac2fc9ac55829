#pragma once

#include <cstddef>

#include "host/console.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Standard output of the POSIX host, and the one way a run ends on a failed file operation.
// Output to a terminal is written as it comes, so progress marks show live; output to a file
// or pipe is collected. Nothing written to the console can stop the run.
class PosixConsole final : public Console {
 public:
  PosixConsole();
  void Print(TextView text) override;
  void Flush();
  // Writes out the console, prints "<label> : <dosPath>. Dos Error Code <n>" and CR LF, and
  // ends the process with status 1.
  [[noreturn]] void Fail(TextView label, TextView dosPath, int dosCode);
  // The same with the DOS code of a system call's errno; `inDirectoryPart` tells that the call
  // failed while reaching a directory of the path.
  [[noreturn]] void FailWithErrno(TextView label, TextView dosPath, int error,
                                  bool inDirectoryPart);

 private:
  static constexpr std::size_t kBufferSize = 4096;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
  bool isTerminal_ = false;
};

}  // namespace wrnidx
