#pragma once

#include <cstddef>

#include "headers/message_record.h"
#include "host/host.h"
#include "index/directory_vocabulary.h"
#include "text/bounded_text.h"
#include "text/number_writing.h"

namespace wrnidx {

// The longest list line: mark and status, seven fields of 256 bytes, three of 2048, the line
// count, the directory's last two components, a backslash and the file name, each field with
// its separator, then CR LF.
inline constexpr std::size_t kListLineCapacity =
    2 + 2 + 7 * (kFieldCapacity + 1) + 3 * (kHeaderLineCapacity + 1) + (kMaxDecimalDigits + 1) +
    kPathCapacity + 1 + (kEntryNameCapacity + 1) + kLineEndLength;
// The longest bag line: an article number cut from a 2048-byte Xref value, four constants,
// the message identifier, the cross-reference flag, CR LF.
inline constexpr std::size_t kBagLineCapacity =
    (kHeaderLineCapacity + 1) + 8 + (kFieldCapacity + 1) + 2 + kLineEndLength;

// A message's two lines as WriteRecord makes them. The bytes need no clearing: only the first
// `length` of each are ever read.
struct RecordLines {
  char listLine[kListLineCapacity];
  std::size_t listLength;
  char bagLine[kBagLineCapacity];
  std::size_t bagLength;
};

// Makes the record's list line (14 fields) and its bag line (7 fields in a folder, 6 in a
// newsgroup directory), each field followed by 0xDE and the line by CR LF. A field byte that
// would break the line for its reader (0xDE, CR, LF) is written as a space. The list line
// places the message by `listedDirectory` (as ListedDirectory gives it), a backslash and the
// file name.
void WriteRecord(const MessageRecord& record, RecordLines& lines, TextView listedDirectory,
                 TextView fileName, DirectoryKind directoryKind);

// The last two components of a directory path, as a list line names them:
// C:\NEWS\STORE\INBOX.FLD gives STORE\INBOX.FLD. A path of fewer than two backslashes (a
// store at the root) is kept whole. The result is a window on the path that its text fills.
TextView ListedDirectory(TextView directoryPath);

}  // namespace wrnidx
