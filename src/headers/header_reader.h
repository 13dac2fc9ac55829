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

// Reads the lines of one open file. It keeps where the next CR, 0x1A and NUL of the buffered
// bytes stand, so that each is searched for once per buffer rather than once per line.
class LineReader {
 public:
  LineReader(Host& host, File& file) : host_(host), file_(file) {}

  // Reads one physical line into `line`: CR dropped wherever it stands, LF ends the line, 0x1A
  // or the end of the file ends it too. Stops once the line is full, without taking the next
  // byte. `endOfFile` is true only when the line ended at 0x1A or the end of the file with
  // nothing stored. Returns the length of the text stored (a NUL byte read ends it).
  std::size_t ReadLine(TextRef line, bool& endOfFile);

 private:
  // Buffer position of the next `c` at or after the reader's position, or the end of the
  // buffered bytes; `next` holds the last answer, or kNotFound once the buffer is refilled.
  std::size_t Next(char c, std::size_t& next);

  Host& host_;
  File& file_;
  std::size_t nextCarriageReturn_ = kNotFound;
  std::size_t nextEndOfFile_ = kNotFound;
  std::size_t nextNul_ = kNotFound;
};

// Reads the header block of the message `fileName` in `directoryPath` and fills `record`:
// start values first, then every recognised header line through its parser. The body is never
// read; the file is closed before it returns.
void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath, TextView fileName,
                StatusRule statusRule);

}  // namespace wrnidx
