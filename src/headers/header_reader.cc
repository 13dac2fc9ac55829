#include "headers/header_reader.h"

#include "decode/latin1.h"
#include "headers/date_normaliser.h"
#include "headers/header_fields.h"
#include "headers/sender_parser.h"

namespace wrnidx {

namespace {

BoundedText<kHeaderLineCapacity> upperCaseScratch;
// The one read buffer all message files share, one file at a time.
FileBuffer messageBuffer;

constexpr char kEndOfFileByte = 0x1A;

struct HeaderContext {
  MessageRecord& record;
  Console& console;
  DirectoryKind directoryKind;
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
             if (c.directoryKind == DirectoryKind::kFolder) {
               c.record.status = '4';
             }
           }),
};

char InitialStatus(TextView directoryPath, DirectoryKind directoryKind, MessageFileKind fileKind) {
  if (fileKind == MessageFileKind::kArt) {
    return directoryKind == DirectoryKind::kNewsgroup ? '1' : '0';
  }
  return FindText(directoryPath, kOutboxMarker) != kNotFound ? '3' : '6';
}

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
  CopyText(upper, line);
  UpperCase(upper);
  for (const HeaderName& header : kHeaderNames) {
    if (BeginsWith(upper, TextView(header.name, header.length))) {
      header.action(line, context);
      return;
    }
  }
}

}  // namespace

TextRef UpperCaseScratch() {
  return upperCaseScratch;
}

void ReadLine(Host& host, FileId file, FileBuffer& buffer, TextRef line, bool& endOfFile) {
  std::size_t stored = 0;
  bool endedByEnd = false;
  while (stored < line.capacity) {
    int c = NextByte(host, file, buffer);
    if (c < 0 || c == kEndOfFileByte) {
      endedByEnd = true;
      break;
    }
    if (c == '\n') {
      break;
    }
    if (c == '\r') {
      continue;
    }
    line.data[stored++] = static_cast<char>(c);
  }
  if (stored < line.capacity) {
    line.data[stored] = '\0';
  }
  endOfFile = endedByEnd && stored == 0;
}

void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath,
                DirectoryKind directoryKind, TextView fileName, MessageFileKind fileKind) {
  BoundedText<kPathCapacity> messagePath;
  JoinPath(messagePath, directoryPath, fileName);  // cut at 256; only ever read
  FileId file = host.OpenFile(messagePath, messageBuffer);

  ResetRecord(record, InitialStatus(directoryPath, directoryKind, fileKind));
  HeaderContext context{record, host, directoryKind};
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
      ReadLine(host, file, messageBuffer, current, endOfFile);
    }
    if (!endOfFile && Length(current) != 0) {
      for (;;) {
        ReadLine(host, file, messageBuffer, lookAhead, endOfFile);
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
