#include "headers/header_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "decode/latin1.h"
#include "headers/date_normaliser.h"
#include "headers/header_fields.h"
#include "headers/sender_parser.h"

namespace wrnidx {

namespace {

constexpr char kEndOfFileByte = 0x1A;

// The current header line and the one read after it; kept here rather than on the stack so
// that they are not cleared for every message (every line is written before it is read).
BoundedText<kHeaderLineCapacity> lineBuffers[2];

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

// A line whose upper-cased start is one of these names goes to its parser.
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

// No two names begin with the same letter, so the first letter of a line picks the only name
// the line can begin with.
constexpr bool FirstLettersDiffer() {
  for (const HeaderName& a : kHeaderNames) {
    for (const HeaderName& b : kHeaderNames) {
      if (&a != &b && a.name[0] == b.name[0]) {
        return false;
      }
    }
  }
  return true;
}
static_assert(FirstLettersDiffer());

constexpr std::uint8_t kNoHeaderName = 0xFF;
// Position in kHeaderNames of the name that begins with a byte, or kNoHeaderName.
constexpr std::array<std::uint8_t, 256> kHeaderNameByFirstByte = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNoHeaderName);
  for (std::size_t i = 0; i < std::size(kHeaderNames); ++i) {
    table[static_cast<unsigned char>(kHeaderNames[i].name[0])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// Puts a short start value, terminator included, at the front of `field`.
template <std::size_t N>
void SetStartValue(TextRef field, const char (&value)[N]) {
  assert(N <= field.capacity);
  std::memcpy(field.data, value, N);
}

// Every message starts from the values its headers would give with nothing after the colon,
// so nothing of the previous message carries over.
void ResetRecord(MessageRecord& record, char status) {
  record.mark = '0';
  record.status = status;
  SetStartValue(record.messageId, "");
  SetStartValue(record.date, "-error-");
  SetStartValue(record.time, "");
  SetStartValue(record.subject, kNullText);
  SetStartValue(record.fromAddress, kNullText);
  SetStartValue(record.fromName, kNullText);
  SetStartValue(record.fromFull, kNullText);
  SetEmptyPlaceholder(record.references);
  SetEmptyPlaceholder(record.xref);
  SetEmptyPlaceholder(record.newsgroups);
  record.lines = 0;
}

bool IsContinuation(char c) {
  return c == '\t' || c == ' ';
}

// Hands the line of `length` bytes to the parser of the name its upper-cased start spells;
// only the bytes of that one name are compared, the line itself stays as it is.
void DispatchHeaderLine(TextRef line, std::size_t length, HeaderContext& context) {
  const std::uint8_t index =
      kHeaderNameByFirstByte[static_cast<unsigned char>(UpperCaseChar(line.data[0]))];
  if (index == kNoHeaderName) {
    return;
  }
  const HeaderName& header = kHeaderNames[index];
  if (length < header.length) {
    return;
  }
  for (std::size_t i = 1; i < header.length; ++i) {
    if (UpperCaseChar(line.data[i]) != header.name[i]) {
      return;
    }
  }
  header.action(line, context);
}

}  // namespace

std::size_t LineReader::Next(char c, std::size_t& next) {
  if (next == kNotFound || next < file_.start) {
    const char* from = file_.bytes + file_.start;
    const void* hit = std::memchr(from, c, file_.end - file_.start);
    next = hit ? file_.start + static_cast<std::size_t>(static_cast<const char*>(hit) - from)
               : file_.end;
  }
  return next;
}

std::size_t LineReader::ReadLine(TextRef line, bool& endOfFile) {
  std::size_t stored = 0;
  std::size_t textLength = kNotFound;
  bool endedByEnd = false;
  // Whole runs of ordinary bytes are copied at once; only LF, CR and 0x1A need a decision.
  while (stored < line.capacity) {
    if (file_.start == file_.end) {
      if (!host_.Refill(file_)) {
        endedByEnd = true;
        break;
      }
      nextCarriageReturn_ = nextEndOfFile_ = nextNul_ = kNotFound;
    }
    const std::size_t start = file_.start;
    const char* run = file_.bytes + start;
    std::size_t window = file_.end - start;
    if (window > line.capacity - stored) {
      window = line.capacity - stored;  // a full line takes nothing more, not even a CR
    }
    std::size_t length = window;
    if (const void* hit = std::memchr(run, '\n', length)) {
      length = static_cast<std::size_t>(static_cast<const char*>(hit) - run);
    }
    const std::size_t special =
        std::min(Next('\r', nextCarriageReturn_), Next(kEndOfFileByte, nextEndOfFile_)) - start;
    if (special < length) {
      length = special;
    }
    if (textLength == kNotFound) {
      const std::size_t nul = Next('\0', nextNul_) - start;
      if (nul < length) {
        textLength = stored + nul;
      }
    }
    std::memcpy(line.data + stored, run, length);
    stored += length;
    if (length == window) {
      file_.start = start + length;
      continue;
    }
    const char ending = run[length];
    file_.start = start + length + 1;
    if (ending == '\n') {
      break;
    }
    if (ending == kEndOfFileByte) {
      endedByEnd = true;
      break;
    }
  }
  if (stored < line.capacity) {
    line.data[stored] = '\0';
  }
  endOfFile = endedByEnd && stored == 0;
  return textLength == kNotFound ? stored : textLength;
}

void ReadHeader(Host& host, MessageRecord& record, TextView directoryPath, TextView fileName,
                StatusRule statusRule) {
  BoundedText<kPathCapacity> messagePath;
  // A cut path names another file, whose headers would be listed as this one's.
  if (!JoinPath(messagePath, directoryPath, fileName)) {
    host.FailFileOperation(kLabelOpen, messagePath, kDosPathNotFound);
  }
  File& file = host.OpenFile(messagePath);
  LineReader reader(host, file);

  ResetRecord(record, statusRule.initial);
  HeaderContext context{record, host, statusRule.afterTo};
  // The line read ahead becomes the current one by trading the two buffers, not by a copy.
  TextRef current = lineBuffers[0];
  TextRef lookAhead = lineBuffers[1];
  std::size_t currentLength = 0;
  std::size_t lookAheadLength = 0;
  bool pending = false;
  bool endOfFile = false;
  std::uint32_t headerLineCount = 0;

  for (;;) {
    if (pending) {
      std::swap(current, lookAhead);
      currentLength = lookAheadLength;
      pending = false;
    } else {
      currentLength = reader.ReadLine(current, endOfFile);
    }
    if (!endOfFile && currentLength != 0) {
      for (;;) {
        lookAheadLength = reader.ReadLine(lookAhead, endOfFile);
        if (endOfFile || lookAheadLength == 0 || !IsContinuation(lookAhead.data[0])) {
          pending = true;
          break;
        }
        // Unfolding drops exactly one TAB or space.
        currentLength =
            AppendText(current, currentLength, TextView(lookAhead.data + 1, lookAhead.capacity - 1),
                       lookAheadLength - 1);
      }
    }
    // A file that ends inside the header block leaves its last header line undispatched.
    if (endOfFile || currentLength == 0) {
      break;
    }
    ++headerLineCount;
    DispatchHeaderLine(current, currentLength, context);
  }

  if (record.lines == 0) {
    record.lines = headerLineCount;
  }
  host.Close(file);
}

}  // namespace wrnidx
