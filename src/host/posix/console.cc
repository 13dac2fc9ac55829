#include "host/posix/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/dos_error.h"
#include "host/failure_message.h"
#include "host/host.h"
#include "host/posix/temp_files.h"

namespace wrnidx {

int ErrorOfDosCode(int dosCode) {
  switch (dosCode) {
    case kDosFileNotFound:
      return ENOENT;
    case kDosPathNotFound:
      return ENAMETOOLONG;
    case kDosTooManyOpenFiles:
      return EMFILE;
    case kDosAccessDenied:
      return EACCES;
    case kDosDiskFull:
      return ENOSPC;
    default:
      return EIO;
  }
}

PosixConsole::PosixConsole(SystemCalls& calls, ConsoleSink* sink)
    : BufferedConsole(calls.IsTerminal(STDOUT_FILENO) == 1, calls.IsTerminal(STDERR_FILENO) == 1),
      calls_(calls),
      standardOutput_(calls),
      sink_(sink != nullptr ? *sink : standardOutput_) {}

void PosixConsole::WriteOut(const char* bytes, std::size_t count) {
  sink_.Put(bytes, count, IsLive() && !handingOver_);
}

void PosixConsole::ShowWhatWasPrinted() {
  // Standard error comes after what standard output was given before it, as a run that writes
  // as it goes shows it where both are one terminal.
  if (sink_.Behind()) {
    HandOverToWriter();
    sink_.ShowAll();
  }
}

void PosixConsole::HandOverToWriter() {
  handingOver_ = true;
  HandOver();
  handingOver_ = false;
}

void PosixConsole::WriteError(const char* bytes, std::size_t count) {
  WriteAllTo(calls_, STDERR_FILENO, bytes, count);
}

void PosixConsole::Fail(TextView label, TextView dosPath, int dosCode, TextView hostPath,
                        int error) {
  FailSaying(label, dosPath, dosCode, "", hostPath, ReasonOfErrno(error));
}

void PosixConsole::FailSaying(TextView label, TextView dosPath, int dosCode, TextView verb,
                              TextView hostPath, TextView reason) {
  if (sink_.Behind()) {
    // After what the writer was asked to do before it; the writer ends the run.
    HandOverToWriter();
    sink_.TellInOrder(label, dosPath, dosCode, verb, hostPath, reason);
  }
  // Index files not finished keep what they held before this run.
  TempFiles::Abandon();
  PrintFailureLine(label, dosPath, dosCode);
  // Standard output may go to a file; the user still sees what failed.
  BoundedText<kCurrentPathCapacity + kHostPathCapacity + 256> message;
  WriteFailureMessage(message, label, hostPath, reason, verb);
  WriteAllTo(calls_, STDERR_FILENO, message.bytes, Length(message));
  // The failure line is the last thing the run does: workers still reading are not waited for.
  ::_exit(1);
}

void PosixConsole::FailWithErrno(TextView label, TextView dosPath, TextView hostPath, int error,
                                 bool inDirectoryPart) {
  Fail(label, dosPath, DosErrorCode(error, inDirectoryPart), hostPath, error);
}

void PosixConsole::Tell(TextView line) {
  ShowWhatWasPrinted();
  BufferedConsole::Tell(line);
}

void PosixConsole::Tell(TextView what, TextView hostPath, TextView why) {
  ShowWhatWasPrinted();
  BoundedText<kHostPathCapacity + 256> message;
  WriteNote(message, what, hostPath, why);
  WriteAllTo(calls_, STDERR_FILENO, message.bytes, Length(message));
}

void PosixConsole::FailReadingDirectory(TextView label, TextView dosPath,
                                        TextView directoryHostPath, int error) {
  FailSaying(label, dosPath, DosErrorCode(error, true), "read the directory", directoryHostPath,
             ReasonOfErrno(error));
}

}  // namespace wrnidx
