#include "index/record_writer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kBagMiddleFields[] =
    "1\xDE"
    "1\xDE"
    "0\xDE"
    "0\xDE";
// A bag line without an article number starts with "0" and the fields above; a folder's bag
// line ends with "6" for a cross-referenced message, otherwise "0".
constexpr char kUnnumberedBagStart[] =
    "0\xDE"
    "1\xDE"
    "1\xDE"
    "0\xDE"
    "0\xDE";
constexpr char kCrossReferencedEnd[] = "6\xDE\r\n";
constexpr char kPlainEnd[] = "0\xDE\r\n";
static_assert(sizeof kCrossReferencedEnd == sizeof kPlainEnd);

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

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The high bit of each of the eight bytes that may need translating: below 0x0E (as NUL, LF
// and CR are) or above 0x7F (as 0xDE is). Exact for the first such byte, which is all that is
// asked of it: no byte before it borrows, and a byte below 0x0E borrows into its own high bit.
std::uint64_t MayNeedTranslating(std::uint64_t eight) {
  return ((eight - kEveryByte * 0x0E) | eight) & kHighBits;
}

// Position among the eight bytes (in memory order) of the first byte `marks` has a bit for.
std::size_t FirstMarked(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

// `out` := the eight bytes at `in`, translated as above.
void TranslateEight(char* out, const char* in) {
  std::uint64_t eight;
  std::memcpy(&eight, in, 8);
  if (MayNeedTranslating(eight) == 0) {
    std::memcpy(out, &eight, 8);
    return;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = kFieldBytes[static_cast<unsigned char>(in[i])];
  }
}

// `out` := the `count` bytes at `in`, translated as above. Most fields need no byte changed, so
// they go eight at a time; the last eight may overlap bytes already done, which get the same
// value again.
void TranslateFieldBytes(char* out, const char* in, std::size_t count) {
  if (count < 8) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = kFieldBytes[static_cast<unsigned char>(in[i])];
    }
    return;
  }
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    TranslateEight(out + i, in + i);
  }
  if (i < count) {
    TranslateEight(out + count - 8, in + count - 8);
  }
}

// Puts `count` bytes, translated as above, straight into the file's buffer.
void WriteFieldBytes(Host& host, File& file, const char* bytes, std::size_t count) {
  // As with WriteBytes, a full buffer is written out only once more bytes follow.
  for (;;) {
    if (file.end == kFileBufferSize) {
      host.Flush(file);
    }
    const std::size_t room = kFileBufferSize - file.end;
    const std::size_t chunk = count < room ? count : room;
    TranslateFieldBytes(file.bytes + file.end, bytes, chunk);
    file.end += chunk;
    if (chunk == count) {
      return;
    }
    bytes += chunk;
    count -= chunk;
  }
}

// `count` bytes, made safe as above, then the separator.
void WriteFieldOf(Host& host, File& file, const char* bytes, std::size_t count) {
  if (count < kFileBufferSize - file.end) {  // room for both, so nothing is written out
    char* out = file.bytes + file.end;
    TranslateFieldBytes(out, bytes, count);
    out[count] = kFieldSeparator;
    file.end += count + 1;
    return;
  }
  WriteFieldBytes(host, file, bytes, count);
  WriteBytes(host, file, &kFieldSeparator, 1);
}

// `out` := the text up to its terminator, translated as above, measured while it is copied:
// eight bytes at a time while none of them needs a look. Returns its length. REQUIRES: `out`
// has room for the whole capacity.
std::size_t TranslateText(char* out, TextView text) {
  const char* in = text.data;
  std::size_t i = 0;
  for (;;) {
    if (i + 8 <= text.capacity) {
      std::uint64_t eight;
      std::memcpy(&eight, in + i, 8);
      const std::uint64_t marks = MayNeedTranslating(eight);
      if (marks == 0) {
        std::memcpy(out + i, &eight, 8);
        i += 8;
        continue;
      }
      // The terminator, with only plain bytes before it: the common end of a field. The bytes
      // after it are written too, in room the caller has.
      const std::size_t first = FirstMarked(marks);
      if (in[i + first] == '\0') {
        std::memcpy(out + i, &eight, 8);
        return i + first;
      }
    }
    const std::size_t stop = i + 8 < text.capacity ? i + 8 : text.capacity;
    for (; i < stop; ++i) {
      if (in[i] == '\0') {
        return i;
      }
      out[i] = kFieldBytes[static_cast<unsigned char>(in[i])];
    }
    if (i == text.capacity) {
      return i;
    }
  }
}

// The text up to its terminator as a field.
void WriteField(Host& host, File& file, TextView value) {
  if (value.capacity < kFileBufferSize - file.end) {  // room for all it can hold and the separator
    char* out = file.bytes + file.end;
    const std::size_t length = TranslateText(out, value);
    out[length] = kFieldSeparator;
    file.end += length + 1;
    return;
  }
  WriteFieldOf(host, file, value.data, Length(value));
}

// The number in decimal as a field; its digits need no translating.
void WriteNumberField(Host& host, File& file, std::uint32_t value) {
  if (kFileBufferSize - file.end > kMaxDecimalDigits) {
    char* out = file.bytes + file.end;
    const std::size_t length = WriteNumber(TextRef{out, kMaxDecimalDigits}, value, 0);
    out[length] = kFieldSeparator;
    file.end += length + 1;
    return;
  }
  char digits[kMaxDecimalDigits];
  WriteFieldOf(host, file, digits, WriteNumber(TextRef{digits, sizeof digits}, value, 0));
}

// A field of one byte, or none for NUL.
void WriteCharField(Host& host, File& file, char c) {
  if (kFileBufferSize - file.end < 2) {
    WriteFieldOf(host, file, &c, c == '\0' ? 0 : 1);
    return;
  }
  char* out = file.bytes + file.end;
  if (c == '\0') {
    out[0] = kFieldSeparator;
    file.end += 1;
    return;
  }
  out[0] = kFieldBytes[static_cast<unsigned char>(c)];
  out[1] = kFieldSeparator;
  file.end += 2;
}

}  // namespace

TextView ListedDirectory(TextView directoryPath) {
  std::size_t length = Length(directoryPath);
  if (length > kPathCapacity) {
    length = kPathCapacity;
  }
  std::size_t start = length;
  int backslashes = 0;
  while (start > 0 && backslashes < 2) {
    --start;
    if (directoryPath.data[start] == '\\') {
      ++backslashes;
    }
  }
  if (backslashes == 2) {
    ++start;
  } else {
    start = 0;
  }
  return TextView(directoryPath.data + start, length - start);
}

void WriteRecord(Host& host, const MessageRecord& record, File& listFile, File& bagFile,
                 TextView listedDirectory, TextView fileName, DirectoryKind directoryKind) {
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
  WriteNumberField(host, listFile, record.lines);
  // "\" and the file name after the directory, as one field.
  WriteFieldBytes(host, listFile, listedDirectory.data, Length(listedDirectory));
  WriteFieldBytes(host, listFile, "\\", 1);
  WriteField(host, listFile, fileName);
  WriteBytes(host, listFile, kLineEnd, kLineEndLength);

  // The article number is what follows the last ":" of the Xref value; a value without any
  // ":" still counts as a cross-reference, numbered 0.
  bool hasXref = record.xref.bytes[0] != kEmptyPlaceholder;
  std::size_t xrefLength = hasXref ? Length(record.xref) : 0;
  std::size_t colon =
      hasXref ? FindLastChar(TextView(record.xref.bytes, xrefLength), ':') : kNotFound;
  // The four fields between the article number and the message id never change.
  if (colon == kNotFound) {
    WriteBytes(host, bagFile, kUnnumberedBagStart, sizeof kUnnumberedBagStart - 1);
  } else {
    WriteFieldOf(host, bagFile, record.xref.bytes + colon + 1, xrefLength - colon - 1);
    WriteBytes(host, bagFile, kBagMiddleFields, sizeof kBagMiddleFields - 1);
  }
  WriteField(host, bagFile, record.messageId);
  if (directoryKind == DirectoryKind::kFolder) {
    WriteBytes(host, bagFile, hasXref ? kCrossReferencedEnd : kPlainEnd, sizeof kPlainEnd - 1);
  } else {
    WriteBytes(host, bagFile, kLineEnd, kLineEndLength);
  }
}

}  // namespace wrnidx
