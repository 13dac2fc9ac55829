#include "host/failure_message.h"

#include "host/failure_verb.h"

namespace wrnidx {

namespace {

void EndLine(TextRef message) {
  std::size_t length = Length(message);
  if (length == message.capacity) {
    message.data[length - 1] = '\n';
  } else {
    AppendChar(message, '\n');
  }
}

}  // namespace

void WriteFailureMessage(TextRef message, TextView label, TextView systemPath, TextView reason) {
  CopyText(message, "wrnidx: cannot ");
  AppendText(message, FailureVerbOf(label));
  AppendText(message, " ");
  AppendText(message, systemPath);
  AppendText(message, ": ");
  AppendText(message, reason);
  EndLine(message);
}

void WriteLeftoverMessage(TextRef message, TextView systemPath) {
  CopyText(message, "wrnidx: removed ");
  AppendText(message, systemPath);
  AppendText(message, ", left by a run that did not finish");
  EndLine(message);
}

}  // namespace wrnidx
