#pragma once

#include "host/host.h"
#include "index/message_record.h"
#include "text/bounded_text.h"

namespace wrnidx {

// The program-wide upper-case scratch text (capacity 2048): the command-line word being
// examined, later the upper-cased copy of each header line while its name is matched.
TextRef UpperCaseScratch();

// Reads one physical line of `file` into `line`: CR dropped wherever it stands, LF ends the
// line, 0x1A or the end of the file ends it too. Stops once the line is full, without taking
// the next byte. `endOfFile` is true only when the line ended at 0x1A or the end of the file
// with nothing stored.
void ReadLine(Host& host, FileId file, FileBuffer& buffer, TextRef line, bool& endOfFile);

// Reads the header block of the message `fileName` in `directoryPath` and fills `record`:
// start values first, then every recognised header line through its parser. The body is never
// read; the file is closed before it returns.
void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath,
                DirectoryKind directoryKind, TextView fileName, MessageFileKind fileKind);

}  // namespace wrnidx
