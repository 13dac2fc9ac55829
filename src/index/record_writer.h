#pragma once

#include "headers/message_record.h"
#include "host/host.h"
#include "index/directory_vocabulary.h"
#include "text/bounded_text.h"

namespace wrnidx {

// Appends the record's list line (14 fields) to `listFile` and its bag line (7 fields in a
// folder, 6 in a newsgroup directory) to `bagFile`, each field followed by 0xDE and the line
// by CR LF. A field byte that would break the line for its reader (0xDE, CR, LF) is written
// as a space. The list line places the message by `listedDirectory` (as ListedDirectory gives
// it), a backslash and the file name.
void WriteRecord(Host& host, const MessageRecord& record, File& listFile, File& bagFile,
                 TextView listedDirectory, TextView fileName, DirectoryKind directoryKind);

// The last two components of a directory path, as a list line names them:
// C:\NEWS\STORE\INBOX.FLD gives STORE\INBOX.FLD. A path of fewer than two backslashes (a store
// at the root) is kept whole. The result is a window on the path that its text fills.
TextView ListedDirectory(TextView directoryPath);

}  // namespace wrnidx
