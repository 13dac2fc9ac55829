/*
 * Builds the one-line summary of a run from the scan's counts, appending from left to right to one
 * bounded line. WriteRunSummary empties the line, adds a clause for a kind whose pass ran, then
 * the deleted files and the time. A clause sets the messages indexed against the lines of the old
 * list file, and every number passes through AppendCount or a small digit buffer of its own.
 */
#include "driver/run_summary.h"

#include "index/directory_vocabulary.h"
#include "text/number_writing.h"

namespace wrnidx {

namespace {

struct Kind {
  TextView one;
  TextView many;
  TextView listName;
};

// Counts past 32 bits are shown as the largest 32-bit count.
void AppendCount(TextRef line, std::uint64_t count) {
  BoundedText<kMaxDecimalDigits + 1> digits;
  WriteNumber(digits, count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count), 0);
  AppendText(line, digits);
}

// "3 messages", "1 message".
void AppendCounted(TextRef line, std::uint64_t count, TextView one, TextView many) {
  AppendCount(line, count);
  AppendText(line, " ");
  AppendText(line, count == 1 ? one : many);
}

// "2 folders, 57 messages (LISTFOLD.DAT listed 55: 2 more)".
void AppendPass(TextRef line, const PassCounts& pass, const Kind& kind) {
  AppendCounted(line, pass.directories, kind.one, kind.many);
  AppendText(line, ", ");
  AppendCounted(line, pass.messages, "message", "messages");
  AppendText(line, " (");
  if (!pass.oldListFound) {
    AppendText(line, "no ");
    AppendText(line, kind.listName);
    AppendText(line, " before");
  } else if (pass.oldListLines == pass.messages) {
    // Only the totals are compared, so this says nothing about whether the lines themselves are
    // the same.
    AppendText(line, "as many as ");
    AppendText(line, kind.listName);
    AppendText(line, " listed");
  } else {
    AppendText(line, kind.listName);
    AppendText(line, " listed ");
    AppendCount(line, pass.oldListLines);
    AppendText(line, ": ");
    bool more = pass.messages > pass.oldListLines;
    // The counts are unsigned, so the smaller is taken from the larger: 1 message against 4 lines
    // gives "3 fewer", where 1 - 4 would wrap to a huge number.
    AppendCount(line, more ? pass.messages - pass.oldListLines : pass.oldListLines - pass.messages);
    AppendText(line, more ? TextView(" more") : TextView(" fewer"));
  }
  AppendText(line, ")");
}

// Seconds with two decimals, rounded: 254999 microseconds give "0.25 s".
void AppendSeconds(TextRef line, std::uint64_t microseconds) {
  // Adding half a hundredth before the division rounds to the nearest: 4999 gives 0 and 5000 gives
  // 1.
  std::uint64_t hundredths = (microseconds + 5000) / 10000;
  AppendCount(line, hundredths / 100);
  AppendText(line, ".");
  BoundedText<kMaxDecimalDigits + 1> digits;
  WriteNumber(digits, static_cast<std::uint32_t>(hundredths % 100), 2);
  // The number is padded to two places with a blank, so 5 hundredths come as " 5" and must become
  // "05".
  if (digits.bytes[0] == ' ') {
    digits.bytes[0] = '0';
  }
  AppendText(line, digits);
  AppendText(line, " s");
}

}  // namespace

void WriteRunSummary(TextRef line, const ScanCounts& counts, std::uint64_t microseconds) {
  CopyText(line, "");
  const Kind kFolders = {"folder", "folders", kFolderListName};
  const Kind kNewsgroups = {"newsgroup", "newsgroups", kNewsgroupListName};
  if (counts.folders.ran) {
    AppendPass(line, counts.folders, kFolders);
    AppendText(line, "; ");
  }
  if (counts.newsgroups.ran) {
    AppendPass(line, counts.newsgroups, kNewsgroups);
    AppendText(line, "; ");
  }
  // A pass that did not run still holds its default of 0, so both can be added unasked.
  AppendCounted(line, counts.folders.deleted + counts.newsgroups.deleted, "empty file deleted",
                "empty files deleted");
  AppendText(line, "; ");
  AppendSeconds(line, microseconds);
}

}  // namespace wrnidx
