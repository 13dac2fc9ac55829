/*
 * Writes text to the standard streams and puts system errors into words. TellStandardError
 * composes a note and hands it to WriteStandardError, which tries the console's UTF-16 call first
 * and otherwise falls back to the byte loop of WriteAllTo.
 */
#include "host/win32/standard_streams.h"

#include <cstdint>

#include "host/failure_message.h"
#include "host/win32/system.h"
#include "host/win32/text.h"
#include "text/number_writing.h"

namespace wrnidx {

void WriteAllTo(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    // WriteFile counts in a DWORD, so a large count goes in pieces: 0x25000000 bytes as two of
    // 0x10000000 and one of 0x5000000.
    DWORD chunk = count > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count);
    DWORD written = 0;
    // A write that succeeds with 0 bytes also ends the loop, which would otherwise never finish.
    if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) {
      return;  // the standard streams never stop the run
    }
    bytes += written;
    count -= written;
  }
}

bool IsConsoleWindow(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for NUL, which GetFileType alone would let through.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

void ReasonOfError(unsigned long error, TextRef reason) {
  wchar_t words[512];
  // No arguments are passed, so inserts such as %1 must stay as they are.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, words, sizeof words / sizeof words[0], nullptr);
  // System messages end in a line break, which would split the caller's line.
  while (length > 0 && (words[length - 1] == L'\n' || words[length - 1] == L'\r')) {
    --length;
  }
  // One byte is kept back for the terminator, which a conversion of explicit length does not add.
  // Words that do not fit convert to 0 bytes, and the number is given instead, as in "error 5".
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

void WriteStandardError(TextView utf8) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  std::size_t length = Length(utf8);
  if (IsConsoleWindow(error)) {
    WidePath wide;
    int made = MultiByteToWideChar(CP_UTF8, 0, utf8.data, static_cast<int>(length), wide.chars,
                                   static_cast<int>(kWidePathCapacity));
    DWORD written = 0;
    // Text that does not convert or fit, or that the console refuses, still goes out as bytes
    // below.
    if (made > 0 && WriteConsoleW(error, wide.chars, static_cast<DWORD>(made), &written, nullptr)) {
      return;
    }
  }
  WriteAllTo(error, utf8.data, length);
}

void TellStandardError(TextView what, TextView systemPath, TextView why) {
  // A UTF-16 unit takes at most three bytes in UTF-8; the 1024 are for the words around the path.
  BoundedText<kWidePathCapacity * 3 + 1024> message;
  WriteNote(message, what, systemPath, why);
  WriteStandardError(message);
}

}  // namespace wrnidx
