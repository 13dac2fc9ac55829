#include "host/buffered_console.h"

#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "text/number_writing.h"

namespace wrnidx {

void BufferedConsole::Print(TextView text) {
  std::size_t length = Length(text);
  if (length == 0) {
    return;
  }
  lineOpen_ = text.data[length - 1] != '\n';
  if (length > kBufferSize - used_) {
    Flush();
  }
  if (length >= kBufferSize) {
    WriteOut(text.data, length);
    return;
  }
  std::memcpy(buffer_ + used_, text.data, length);
  used_ += length;
  // Live for a person is a few times a second.
  constexpr auto kLiveInterval = std::chrono::milliseconds(50);
  if (live_ && std::chrono::steady_clock::now() - lastFlush_ >= kLiveInterval) {
    Flush();
  }
}

void BufferedConsole::HandOver() {
  if (used_ > 0) {
    WriteOut(buffer_, used_);
    used_ = 0;
  }
}

void BufferedConsole::Flush() {
  if (live_) {
    lastFlush_ = std::chrono::steady_clock::now();
  }
  HandOver();
}

void BufferedConsole::PrintFailureLine(TextView label, TextView dosPath, int dosCode) {
  if (lineOpen_) {
    Print(kLineEnd);
  }
  Print(label);
  Print(" : ");
  Print(dosPath);
  Print(". Dos Error Code ");
  BoundedText<kMaxDecimalDigits + 1> code;
  WriteNumber(code, static_cast<std::uint32_t>(dosCode), 0);
  Print(code);
  Print(kLineEnd);
  Flush();
}

void BufferedConsole::Tell(TextView line) {
  Flush();
  // One write, so that the line is never torn apart by another writer of the terminal.
  char message[kBufferSize];
  TextRef text{message, sizeof message - 1};
  // The terminal's line still holds progress marks that only the next directory would end.
  CopyText(text, live_ && errorLive_ && lineOpen_ ? TextView("\nwrnidx: ") : TextView("wrnidx: "));
  AppendText(text, line);
  std::size_t length = Length(text);
  message[length] = '\n';
  WriteError(message, length + 1);
}

}  // namespace wrnidx
