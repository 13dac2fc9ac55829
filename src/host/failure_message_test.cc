/*
 * Compares whole lines byte for byte, the closing newline included. The tables cover verbs taken
 * from labels and notes about files; separate tests cover a verb given by the caller and a line
 * cut at the capacity.
 */
#include "host/failure_message.h"

#include <gtest/gtest.h>

#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(WriteFailureMessage, NamesWhatFailedInTheSystemsTerms) {
  struct Case {
    std::string_view label, path, reason, expected;
  };
  // The last row has a label that is not in the verb table, so its line falls back to "use".
  const Case kCases[] = {
      {"Cannot create file", "/u/s/INBOX.FLD/FOLDER.BAG", "No space left on device",
       "wrnidx: cannot create /u/s/INBOX.FLD/FOLDER.BAG: No space left on device\n"},
      {"Cannot set position in file", "/u/s/LISTFOLD.DAT", "Input/output error",
       "wrnidx: cannot set the position in /u/s/LISTFOLD.DAT: Input/output error\n"},
      {"Cannot search directory", "D:\\S\\*.FLD", "Access is denied.",
       "wrnidx: cannot search D:\\S\\*.FLD: Access is denied.\n"},
      {"Cannot read current directory", "/gone", "No such file or directory",
       "wrnidx: cannot read the current directory /gone: No such file or directory\n"},
      {"Cannot do it", "/x", "why", "wrnidx: cannot use /x: why\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    BoundedText<256> message;
    WriteFailureMessage(message, ViewOf(c.label), ViewOf(c.path), ViewOf(c.reason));
    EXPECT_BYTES_EQ(AsString(message), c.expected);
  }
}

// The label alone would give "cannot search"; a verb that is not empty takes its place.
TEST(WriteFailureMessage, AVerbOfItsOwnWhereTheLabelsWouldMislead) {
  BoundedText<256> message;
  WriteFailureMessage(message, "Cannot search directory", "/u/s/INBOX.FLD", "Permission denied",
                      "read the directory");
  EXPECT_BYTES_EQ(AsString(message),
                  "wrnidx: cannot read the directory /u/s/INBOX.FLD: Permission denied\n");
}

TEST(WriteFailureMessage, CutMessageStillEndsItsLine) {
  // "wrnidx: cannot open " takes 20 characters, so 24 leave room for "/a/l". The newline then
  // replaces the "l", and the line ends after "/a/".
  BoundedText<24> message;
  WriteFailureMessage(message, "Cannot open file", "/a/long/path", "Permission denied");
  EXPECT_BYTES_EQ(AsString(message), "wrnidx: cannot open /a/\n");
}

TEST(WriteNote, WhatTheRunDidToAFileAndWhy) {
  struct Case {
    std::string_view what, path, why, expected;
  };
  // The reasons start with their own "," or ":", since WriteNote joins them directly to the path.
  const Case kCases[] = {
      {"removed", "/s/A.FLD/.FOLDER.BAG.wrnidx-32",
       ", a temporary file left by a run that ended unfinished",
       "wrnidx: removed /s/A.FLD/.FOLDER.BAG.wrnidx-32, a temporary file left by a run that "
       "ended unfinished\n"},
      {"cannot remove", "Z:\\S\\.LISTFOLD.DAT.wrnidx-7", ": Access is denied.",
       "wrnidx: cannot remove Z:\\S\\.LISTFOLD.DAT.wrnidx-7: Access is denied.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BoundedText<256> message;
    // The views point into the table's literals, which outlive the call.
    WriteNote(message, ViewOf(c.what), ViewOf(c.path), ViewOf(c.why));
    EXPECT_BYTES_EQ(AsString(message), c.expected);
  }
}

}  // namespace
}  // namespace wrnidx
