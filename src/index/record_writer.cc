#include "index/record_writer.h"

#include <array>
#include <initializer_list>

#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kBagMiddleFields[] =
    "1\xDE"
    "1\xDE"
    "0\xDE"
    "0\xDE";

// Every byte as it goes into a field: one that would end a field or a line for the newsreader
// (0xDE, CR, LF) becomes a space.
constexpr std::array<char, 256> kFieldBytes = [] {
  std::array<char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<char>(i);
  }
  for (char breaking : {kFieldSeparator, '\r', '\n'}) {
    table[static_cast<unsigned char>(breaking)] = ' ';
  }
  return table;
}();

// Puts `count` bytes, translated as above, straight into the file's buffer. A NUL among them
// ends them when `stopAtNul` is set, so a text is measured while it is copied.
void WriteFieldBytes(Host& host, File& file, const char* bytes, std::size_t count, bool stopAtNul) {
  // As with WriteBytes, a full buffer is written out only once more bytes follow.
  for (;;) {
    if (file.end == kFileBufferSize) {
      host.Flush(file);
    }
    char* out = file.bytes + file.end;
    const std::size_t room = kFileBufferSize - file.end;
    const std::size_t chunk = count < room ? count : room;
    std::size_t i = 0;
    for (; i < chunk && !(stopAtNul && bytes[i] == '\0'); ++i) {
      out[i] = kFieldBytes[static_cast<unsigned char>(bytes[i])];
    }
    file.end += i;
    if (i < chunk || i == count) {
      return;  // a NUL, or all of them
    }
    bytes += i;
    count -= i;
  }
}

// The text, made safe as above, then the separator.
void WriteField(Host& host, File& file, TextView value) {
  WriteFieldBytes(host, file, value.data, value.capacity, true);
  WriteBytes(host, file, &kFieldSeparator, 1);
}

void WriteCharField(Host& host, File& file, char c) {
  WriteFieldBytes(host, file, &c, 1, true);
  WriteBytes(host, file, &kFieldSeparator, 1);
}

// "\" and the file name after the last two components of the directory path, as one field:
// C:\NEWS\STORE\INBOX.FLD and 1.art give STORE\INBOX.FLD\1.art. A path of fewer than two
// backslashes (a store at the root) is kept whole.
void WriteRelativePathField(Host& host, File& file, TextView directoryPath, TextView fileName) {
  std::size_t length = Length(directoryPath);
  if (length > kPathCapacity) {
    length = kPathCapacity;
  }
  const TextView directory(directoryPath.data, length);
  const std::size_t last = FindLastChar(directory, '\\');
  const std::size_t secondLast =
      last == kNotFound ? kNotFound : FindLastChar(directory, '\\', last);
  const std::size_t start = secondLast == kNotFound ? 0 : secondLast + 1;
  WriteFieldBytes(host, file, directory.data + start, length - start, false);
  WriteFieldBytes(host, file, "\\", 1, false);
  WriteField(host, file, fileName);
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
  WriteRelativePathField(host, listFile, directoryPath, fileName);
  WriteBytes(host, listFile, kLineEnd, kLineEndLength);

  // The article number is what follows the last ":" of the Xref value; a value without any
  // ":" still counts as a cross-reference, numbered 0.
  bool hasXref = record.xref.bytes[0] != kEmptyPlaceholder;
  std::size_t xrefLength = hasXref ? Length(record.xref) : 0;
  std::size_t colon =
      hasXref ? FindLastChar(TextView(record.xref.bytes, xrefLength), ':') : kNotFound;
  if (colon == kNotFound) {
    WriteField(host, bagFile, "0");
  } else {
    WriteFieldBytes(host, bagFile, record.xref.bytes + colon + 1, xrefLength - colon - 1, false);
    WriteBytes(host, bagFile, &kFieldSeparator, 1);
  }
  // The four fields between the article number and the message id never change.
  WriteBytes(host, bagFile, kBagMiddleFields, sizeof kBagMiddleFields - 1);
  WriteField(host, bagFile, record.messageId);
  if (directoryKind == DirectoryKind::kFolder) {
    WriteField(host, bagFile, hasXref ? "6" : "0");
  }
  WriteBytes(host, bagFile, kLineEnd, kLineEndLength);
}

}  // namespace wrnidx
