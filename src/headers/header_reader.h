#pragma once

#include "headers/message_record.h"
#include "host/host.h"
#include "text/bounded_text.h"

namespace wrnidx {

// What a message's directory makes of its status: the value it starts with, and the value a
// To header gives it ('\0': a To header changes nothing).
struct StatusRule {
  char initial;
  char afterTo;
};

// Reads one physical line of `file` into `line`: CR dropped wherever it stands, LF ends the
// line, 0x1A or the end of the file ends it too. Stops once the line is full, without taking
// the next byte. `endOfFile` is true only when the line ended at 0x1A or the end of the file
// with nothing stored. Returns the length of the text stored (a NUL byte read ends it).
std::size_t ReadLine(Host& host, File& file, TextRef line, bool& endOfFile);

// Reads the header block of the message `fileName` in `directoryPath` and fills `record`:
// start values first, then every recognised header line through its parser. The body is never
// read; the file is closed before it returns.
void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath, TextView fileName,
                StatusRule statusRule);

}  // namespace wrnidx
