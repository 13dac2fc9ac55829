/*
 * Collects printed text in a fixed buffer and writes it to standard output when the next text does
 * not fit, on Flush, or at once for a terminal. The failure line goes through the same buffer, so
 * it follows whatever was printed before it. A run that ends normally needs a last Flush from its
 * caller, as no destructor does it.
 */
#include "host/posix_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/dos_error.h"
#include "host/host.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::write(fd, bytes, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // the console never stops the run
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

}  // namespace

PosixConsole::PosixConsole() : isTerminal_(::isatty(STDOUT_FILENO) == 1) {}

void PosixConsole::Print(TextView text) {
  std::size_t length = Length(text);
  // With 4000 bytes held, a text of 200 exceeds the 96 free, so the held bytes go out first and
  // order is kept.
  if (length > kBufferSize - used_) {
    Flush();
  }
  if (length >= kBufferSize) {
    WriteAll(STDOUT_FILENO, text.data, length);
    return;
  }
  std::memcpy(buffer_ + used_, text.data, length);
  used_ += length;
  if (isTerminal_) {
    Flush();  // progress marks show up as they happen
  }
}

void PosixConsole::Flush() {
  WriteAll(STDOUT_FILENO, buffer_, used_);
  used_ = 0;
}

void PosixConsole::Fail(TextView label, TextView dosPath, int dosCode) {
  Print(label);
  Print(" : ");
  Print(dosPath);
  Print(". Dos Error Code ");
  BoundedText<kMaxDecimalDigits + 1> code;
  WriteNumber(code, static_cast<std::uint32_t>(dosCode), 0);
  Print(code);
  Print(kLineEnd);
  // _exit runs no destructors or exit handlers, so the buffer has to be emptied here.
  Flush();
  // Nothing is cleaned up: files keep what has been written out to them.
  ::_exit(1);
}

void PosixConsole::FailWithErrno(TextView label, TextView dosPath, int error,
                                 bool inDirectoryPart) {
  Fail(label, dosPath, DosErrorCode(error, inDirectoryPart));
}

}  // namespace wrnidx
