#include "headers/header_reader.h"

#include <cstring>
#include <initializer_list>

#include "decode/latin1.h"
#include "headers/date_normaliser.h"
#include "headers/header_fields.h"
#include "headers/sender_parser.h"

namespace wrnidx {

namespace {

// The upper-cased copy of the line whose name is being matched. No name is longer than this,
// so the rest of the line is never copied.
constexpr std::size_t kLongestHeaderName = 11;
BoundedText<kLongestHeaderName + 1> upperCaseScratch;

constexpr char kEndOfFileByte = 0x1A;

struct HeaderContext {
  MessageRecord& record;
  Console& console;
  char afterTo;
};

using HeaderAction = void (*)(TextRef line, HeaderContext& context);

struct HeaderName {
  const char* name;
  std::size_t length;
  HeaderAction action;
};

template <std::size_t N>
constexpr HeaderName Header(const char (&name)[N], HeaderAction action) {
  return {name, N - 1, action};
}

// Tested in this order; the first name the upper-cased line begins with decides.
constexpr HeaderName kHeaderNames[] = {
    Header("MESSAGE-ID:", [](TextRef line, HeaderContext& c) { ParseMessageId(line, c.record); }),
    Header("DATE:", [](TextRef line, HeaderContext& c) { ParseDate(line, c.record); }),
    Header("SUBJECT:",
           [](TextRef line, HeaderContext& c) {
             TranslateLatin1(line);
             ParseSubject(line, c.record, c.console);
           }),
    Header("FROM:",
           [](TextRef line, HeaderContext& c) {
             TranslateLatin1(line);
             ParseFrom(line, c.record, c.console);
           }),
    Header("REFERENCES:", [](TextRef line, HeaderContext& c) { ParseReferences(line, c.record); }),
    Header("XREF:", [](TextRef line, HeaderContext& c) { ParseXref(line, c.record); }),
    Header("NEWSGROUPS:", [](TextRef line, HeaderContext& c) { ParseNewsgroups(line, c.record); }),
    Header("LINES:", [](TextRef line, HeaderContext& c) { ParseLines(line, c.record); }),
    Header("TO:",
           [](TextRef, HeaderContext& c) {
             if (c.afterTo != '\0') {
               c.record.status = c.afterTo;
             }
           }),
};

// Every message starts from the values its headers would give with nothing after the colon,
// so nothing of the previous message carries over.
void ResetRecord(MessageRecord& record, char status) {
  record.mark = '0';
  record.status = status;
  CopyText(record.messageId, "");
  CopyText(record.date, "-error-");
  CopyText(record.time, "");
  CopyText(record.subject, kNullText);
  CopyText(record.fromAddress, kNullText);
  CopyText(record.fromName, kNullText);
  CopyText(record.fromFull, kNullText);
  SetEmptyPlaceholder(record.references);
  SetEmptyPlaceholder(record.xref);
  SetEmptyPlaceholder(record.newsgroups);
  record.lines = 0;
}

bool IsContinuation(char c) {
  return c == '\t' || c == ' ';
}

void DispatchHeaderLine(TextRef line, HeaderContext& context) {
  TextRef upper = upperCaseScratch;
  CopyText(upper, TextView(line.data, kLongestHeaderName < line.capacity ? kLongestHeaderName
                                                                         : line.capacity));
  UpperCase(upper);
  for (const HeaderName& header : kHeaderNames) {
    if (BeginsWith(upper, TextView(header.name, header.length))) {
      header.action(line, context);
      return;
    }
  }
}

}  // namespace

void ReadLine(Host& host, File& file, TextRef line, bool& endOfFile) {
  std::size_t stored = 0;
  bool endedByEnd = false;
  // Whole runs of ordinary bytes are copied at once; only LF, CR and 0x1A need a decision.
  while (stored < line.capacity) {
    if (file.start == file.end && !host.Refill(file)) {
      endedByEnd = true;
      break;
    }
    const char* run = file.bytes + file.start;
    std::size_t window = file.end - file.start;
    if (window > line.capacity - stored) {
      window = line.capacity - stored;  // a full line takes nothing more, not even a CR
    }
    std::size_t length = window;
    for (char special : {'\n', '\r', kEndOfFileByte}) {
      if (const void* hit = std::memchr(run, special, length)) {
        length = static_cast<std::size_t>(static_cast<const char*>(hit) - run);
      }
    }
    std::memcpy(line.data + stored, run, length);
    stored += length;
    file.start += length;
    if (length == window) {
      continue;
    }
    char special = run[length];
    ++file.start;
    if (special == '\n') {
      break;
    }
    if (special == kEndOfFileByte) {
      endedByEnd = true;
      break;
    }
  }
  if (stored < line.capacity) {
    line.data[stored] = '\0';
  }
  endOfFile = endedByEnd && stored == 0;
}

void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath, TextView fileName,
                StatusRule statusRule) {
  BoundedText<kPathCapacity> messagePath;
  // A cut path names another file, whose headers would be listed as this one's.
  if (!JoinPath(messagePath, directoryPath, fileName)) {
    host.FailFileOperation(kLabelOpen, messagePath, kDosPathNotFound);
  }
  File& file = host.OpenFile(messagePath);

  ResetRecord(record, statusRule.initial);
  HeaderContext context{record, host, statusRule.afterTo};
  BoundedText<kHeaderLineCapacity> current;
  BoundedText<kHeaderLineCapacity> lookAhead;
  bool pending = false;
  bool endOfFile = false;
  std::uint32_t headerLineCount = 0;

  for (;;) {
    if (pending) {
      CopyText(current, lookAhead);
      pending = false;
    } else {
      ReadLine(host, file, current, endOfFile);
    }
    if (!endOfFile && Length(current) != 0) {
      for (;;) {
        ReadLine(host, file, lookAhead, endOfFile);
        if (endOfFile || Length(lookAhead) == 0 || !IsContinuation(lookAhead.bytes[0])) {
          pending = true;
          break;
        }
        RemoveAt(lookAhead, 0, 1);  // unfolding drops exactly one TAB or space
        AppendText(current, lookAhead);
      }
    }
    // A file that ends inside the header block leaves its last header line undispatched.
    if (endOfFile || Length(current) == 0) {
      break;
    }
    ++headerLineCount;
    DispatchHeaderLine(current, context);
  }

  if (record.lines == 0) {
    record.lines = headerLineCount;
  }
  host.Close(file);
}

}  // namespace wrnidx
