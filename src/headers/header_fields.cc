#include "headers/header_fields.h"

#include "decode/encoded_words.h"
#include "headers/text_to_number.h"

namespace wrnidx {

namespace {

// Everything after the first space of the line into `field`; false when the line has no space.
// A TAB does not start the value.
bool CopyValueAfterSpace(TextView line, TextRef field) {
  const std::size_t space = FindChar(line, ' ');
  if (space == kNotFound) {
    return false;
  }
  SliceText(field, line, space + 1, Length(line));
  return true;
}

void ParseListField(TextRef line, TextRef field) {
  if (!CopyValueAfterSpace(line, field)) {
    SetEmptyPlaceholder(field);
  }
}

}  // namespace

void ParseMessageId(TextRef line, MessageRecord& record) {
  const std::size_t open = FindChar(line, '<');
  if (open == kNotFound) {
    record.messageId.bytes[0] = '\0';
    return;
  }
  SliceText(record.messageId, line, open, Length(line));
}

void ParseSubject(TextRef line, MessageRecord& record, Console& console) {
  DecodeEncodedWords(line, console);
  if (!CopyValueAfterSpace(line, record.subject)) {
    CopyText(record.subject, kNullText);
  }
}

void ParseReferences(TextRef line, MessageRecord& record) {
  ParseListField(line, record.references);
}

void ParseXref(TextRef line, MessageRecord& record) {
  ParseListField(line, record.xref);
}

void ParseNewsgroups(TextRef line, MessageRecord& record) {
  ParseListField(line, record.newsgroups);
}

void ParseLines(TextRef line, MessageRecord& record) {
  const std::size_t space = FindChar(line, ' ');
  if (space == kNotFound) {
    record.lines = 0;
    return;
  }
  // The number is read where it stands: the line is ours to change, and the conversion
  // upper-cases what it reads.
  TextRef value{line.data + space + 1, line.capacity - space - 1};
  // A value that is no number keeps its leading digits, or 0, which the header reader later
  // replaces by its line count; so the flag does not matter here.
  record.lines = TextToNumber(value, 10).value;
}

}  // namespace wrnidx
