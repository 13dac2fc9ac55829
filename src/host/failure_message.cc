/*
 * Builds standard error lines in the caller's buffer: CopyText starts the text afresh, AppendText
 * adds each piece, and EndLine comes last so that a cut text still ends its line.
 */
#include "host/failure_message.h"

#include "host/failure_verb.h"

namespace wrnidx {

namespace {

void EndLine(TextRef message) {
  std::size_t length = Length(message);
  // A full text gives up its last character, as there is no room to append.
  if (length == message.capacity) {
    message.data[length - 1] = '\n';
  } else {
    AppendChar(message, '\n');
  }
}

}  // namespace

void WriteFailureMessage(TextRef message, TextView label, TextView systemPath, TextView reason,
                         TextView verb) {
  CopyText(message, "wrnidx: cannot ");
  AppendText(message, Length(verb) > 0 ? verb : FailureVerbOf(label));
  AppendText(message, " ");
  AppendText(message, systemPath);
  AppendText(message, ": ");
  AppendText(message, reason);
  EndLine(message);
}

void WritePathTooLong(TextRef reason, std::size_t capacity) {
  char digits[24];
  std::size_t at = sizeof digits;
  digits[--at] = '\0';
  // Digits are filled in from the back: 256 ends with '2' at index 20, a length of 24 - 1 - 20 =
  // 3. Testing after the first digit lets zero give "0".
  do {
    digits[--at] = static_cast<char>('0' + capacity % 10);
    capacity /= 10;
  } while (capacity > 0 && at > 0);
  CopyText(reason, "the DOS path would be longer than ");
  AppendText(reason, TextView(digits + at, sizeof digits - 1 - at));
  AppendText(reason, " characters");
}

void WriteNote(TextRef message, TextView what, TextView systemPath, TextView why) {
  CopyText(message, "wrnidx: ");
  AppendText(message, what);
  AppendText(message, " ");
  AppendText(message, systemPath);
  AppendText(message, why);
  EndLine(message);
}

}  // namespace wrnidx
