#include "index/record_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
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

// `count` bytes, translated as above, then the separator; returns where the next field goes.
char* PutFieldOf(char* out, const char* bytes, std::size_t count) {
  TranslateFieldBytes(out, bytes, count);
  out[count] = kFieldSeparator;
  return out + count + 1;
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

// The text up to its terminator as a field. REQUIRES: room for its capacity and a separator.
char* PutField(char* out, TextView value) {
  const std::size_t length = TranslateText(out, value);
  out[length] = kFieldSeparator;
  return out + length + 1;
}

// A field of a record whose fields are plain, copied as it stands with the length its writer
// measured.
template <std::size_t N>
char* PutPlainField(char* out, const RecordField<N>& field) {
  assert(field.length == Length(field));
  assert(std::all_of(field.bytes, field.bytes + field.length,
                     [](char c) { return kFieldBytes[static_cast<unsigned char>(c)] == c; }));
  std::memcpy(out, field.bytes, field.length);
  out[field.length] = kFieldSeparator;
  return out + field.length + 1;
}

// The text fields of the record, as plain fields or translated; `messageIdLength` is set to
// the length of the first, separator included.
template <bool kPlain>
char* PutTextFields(char* out, const MessageRecord& record, std::size_t& messageIdLength) {
  const auto put = [&out](const auto& field) {
    if constexpr (kPlain) {
      out = PutPlainField(out, field);
    } else {
      out = PutField(out, field);
    }
  };
  const char* const messageId = out;
  put(record.messageId);
  messageIdLength = static_cast<std::size_t>(out - messageId);
  put(record.date);
  put(record.time);
  put(record.subject);
  put(record.fromAddress);
  put(record.fromName);
  put(record.fromFull);
  put(record.references);
  put(record.xref);
  put(record.newsgroups);
  return out;
}

// The number in decimal as a field; its digits need no translating.
char* PutNumberField(char* out, std::uint32_t value) {
  const std::size_t length = WriteNumber(TextRef{out, kMaxDecimalDigits}, value, 0);
  out[length] = kFieldSeparator;
  return out + length + 1;
}

// A field of one byte, or none for NUL.
char* PutCharField(char* out, char c) {
  if (c == '\0') {
    *out = kFieldSeparator;
    return out + 1;
  }
  out[0] = kFieldBytes[static_cast<unsigned char>(c)];
  out[1] = kFieldSeparator;
  return out + 2;
}

template <std::size_t N>
char* PutBytes(char* out, const char (&bytes)[N]) {
  std::memcpy(out, bytes, N - 1);
  return out + N - 1;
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

void WriteRecord(const MessageRecord& record, RecordLines& lines, TextView listedDirectory,
                 TextView fileName, DirectoryKind directoryKind) {
  char* out = lines.listLine;
  out = PutCharField(out, record.mark);
  out = PutCharField(out, record.status);
  // The bag line takes the message id field as the list line has it, separator and all.
  const char* const messageIdField = out;
  std::size_t messageIdFieldLength = 0;
  out = record.fieldsArePlain ? PutTextFields<true>(out, record, messageIdFieldLength)
                              : PutTextFields<false>(out, record, messageIdFieldLength);
  out = PutNumberField(out, record.lines);
  // "\" and the file name after the directory, as one field. ListedDirectory gives a window
  // that its text fills.
  const std::size_t listedLength = listedDirectory.capacity;
  TranslateFieldBytes(out, listedDirectory.data, listedLength);
  out += listedLength;
  *out++ = '\\';
  out = PutField(out, fileName);
  out = PutBytes(out, kLineEnd);
  lines.listLength = static_cast<std::size_t>(out - lines.listLine);

  // The article number is what follows the last ":" of the Xref value; a value without any
  // ":" still counts as a cross-reference, numbered 0.
  out = lines.bagLine;
  const bool hasXref = record.xref.bytes[0] != kEmptyPlaceholder;
  const std::size_t xrefLength = hasXref ? Length(record.xref) : 0;
  const std::size_t colon =
      hasXref ? FindLastChar(TextView(record.xref.bytes, xrefLength), ':') : kNotFound;
  // The four fields between the article number and the message id never change.
  if (colon == kNotFound) {
    out = PutBytes(out, kUnnumberedBagStart);
  } else {
    out = PutFieldOf(out, record.xref.bytes + colon + 1, xrefLength - colon - 1);
    out = PutBytes(out, kBagMiddleFields);
  }
  std::memcpy(out, messageIdField, messageIdFieldLength);
  out += messageIdFieldLength;
  if (directoryKind == DirectoryKind::kFolder) {
    out = hasXref ? PutBytes(out, kCrossReferencedEnd) : PutBytes(out, kPlainEnd);
  } else {
    out = PutBytes(out, kLineEnd);
  }
  lines.bagLength = static_cast<std::size_t>(out - lines.bagLine);
}

}  // namespace wrnidx
