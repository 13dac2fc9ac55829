#include "index/record_writer.h"

#include <cstring>

#include "text/number_writing.h"

namespace wrnidx {

namespace {

bool BreaksLine(char c) {
  return c == kFieldSeparator || c == '\r' || c == '\n';
}

// Writes the text with every byte that would end a field or a line for the newsreader turned
// into a space, then the separator.
void WriteField(Host& host, File& file, TextView value) {
  std::size_t length = Length(value);
  std::size_t start = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (BreaksLine(value.data[at])) {
      WriteBytes(host, file, value.data + start, at - start);
      WriteBytes(host, file, " ", 1);
      start = at + 1;
    }
  }
  WriteBytes(host, file, value.data + start, length - start);
  WriteBytes(host, file, &kFieldSeparator, 1);
}

void WriteCharField(Host& host, File& file, char c) {
  char field[1] = {c};
  WriteField(host, file, TextView(field, 1));
}

// "\" and the file name after the last two components of the directory path:
// C:\NEWS\STORE\INBOX.FLD and 1.art give STORE\INBOX.FLD\1.art. A path of fewer than two
// backslashes (a store at the root) is kept whole.
void BuildRelativePath(TextView directoryPath, TextView fileName, TextRef pathText) {
  CopyText(pathText, "\\");
  AppendText(pathText, fileName);
  BoundedText<kPathCapacity> directoryCopy;
  CopyText(directoryCopy, directoryPath);
  std::size_t last = FindLastChar(directoryCopy, '\\');
  std::size_t secondLast = last == kNotFound ? kNotFound : FindLastChar(directoryCopy, '\\', last);
  if (secondLast != kNotFound) {
    RemoveAt(directoryCopy, 0, secondLast + 1);
  }
  PrependText(pathText, directoryCopy);
}

}  // namespace

void WriteRecord(Host& host, const MessageRecord& record, File& listFile, File& bagFile,
                 TextView directoryPath, TextView fileName, DirectoryKind directoryKind) {
  WriteCharField(host, listFile, record.mark);
  WriteCharField(host, listFile, record.status);
  WriteField(host, listFile, record.messageId);
  WriteField(host, listFile, record.date);
  WriteField(host, listFile, record.time);
  WriteField(host, listFile, record.subject);
  WriteField(host, listFile, record.fromAddress);
  WriteField(host, listFile, record.fromName);
  WriteField(host, listFile, record.fromFull);
  WriteField(host, listFile, record.references);
  WriteField(host, listFile, record.xref);
  WriteField(host, listFile, record.newsgroups);
  BoundedText<kMaxDecimalDigits + 1> number;
  WriteNumber(number, record.lines, 0);
  WriteField(host, listFile, number);
  BoundedText<kHeaderLineCapacity> pathText;
  BuildRelativePath(directoryPath, fileName, pathText);
  WriteField(host, listFile, pathText);
  WriteBytes(host, listFile, kLineEnd, kLineEndLength);

  // The article number is what follows the last ":" of the Xref value; a value without any
  // ":" still counts as a cross-reference, numbered 0.
  bool hasXref = record.xref.bytes[0] != kEmptyPlaceholder;
  std::size_t colon = hasXref ? FindLastChar(record.xref, ':') : kNotFound;
  if (colon == kNotFound) {
    WriteField(host, bagFile, "0");
  } else {
    SliceText(pathText, record.xref, colon + 1, kHeaderLineCapacity);
    WriteField(host, bagFile, pathText);
  }
  WriteField(host, bagFile, "1");
  WriteField(host, bagFile, "1");
  WriteField(host, bagFile, "0");
  WriteField(host, bagFile, "0");
  WriteField(host, bagFile, record.messageId);
  if (directoryKind == DirectoryKind::kFolder) {
    WriteField(host, bagFile, hasXref ? "6" : "0");
  }
  WriteBytes(host, bagFile, kLineEnd, kLineEndLength);
}

}  // namespace wrnidx
