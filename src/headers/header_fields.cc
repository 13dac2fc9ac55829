#include "headers/header_fields.h"

#include "decode/encoded_words.h"
#include "headers/text_to_number.h"

namespace wrnidx {

namespace {

// Everything after the first space of the line of `length` bytes into `field`; false when the
// line has no space. A TAB does not start the value.
template <std::size_t N>
bool CopyValueAfterSpace(TextView line, std::size_t length, RecordField<N>& field) {
  const std::size_t space = FindChar(line, length, ' ', 0);
  if (space == kNotFound) {
    return false;
  }
  SetField(field, TextView(line.data + space + 1, length - space - 1), length - space - 1);
  return true;
}

void ParseListField(TextView line, std::size_t length, RecordField<kHeaderLineCapacity>& field) {
  if (!CopyValueAfterSpace(line, length, field)) {
    SetEmptyPlaceholder(field);
  }
}

}  // namespace

void ParseMessageId(TextView line, std::size_t length, MessageRecord& record) {
  const std::size_t open = FindChar(line, length, '<', 0);
  if (open == kNotFound) {
    record.messageId.bytes[0] = '\0';
    record.messageId.length = 0;
    return;
  }
  SetField(record.messageId, TextView(line.data + open, length - open), length - open);
}

void ParseSubject(TextRef line, std::size_t length, MessageRecord& record, DecodeScratch& scratch,
                  Console& console) {
  length = DecodeEncodedWords(line, length, scratch, console);
  if (!CopyValueAfterSpace(line, length, record.subject)) {
    SetField(record.subject, kNullText, sizeof kNullText - 1);
  }
}

void ParseReferences(TextView line, std::size_t length, MessageRecord& record) {
  ParseListField(line, length, record.references);
}

void ParseXref(TextView line, std::size_t length, MessageRecord& record) {
  ParseListField(line, length, record.xref);
}

void ParseNewsgroups(TextView line, std::size_t length, MessageRecord& record) {
  ParseListField(line, length, record.newsgroups);
}

void ParseLines(TextRef line, std::size_t length, MessageRecord& record) {
  const std::size_t space = FindChar(line, length, ' ', 0);
  if (space == kNotFound) {
    record.lines = 0;
    return;
  }
  // The number is read where it stands: the line is ours to change, and the conversion
  // upper-cases what it reads.
  TextRef value{line.data + space + 1, length - space - 1};
  // A value that is no number keeps its leading digits, or 0, which the header reader later
  // replaces by its line count; so the flag does not matter here.
  record.lines = TextToNumber(value, value.capacity, 10).value;
}

}  // namespace wrnidx
