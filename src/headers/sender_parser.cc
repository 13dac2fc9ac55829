#include "headers/sender_parser.h"

#include <array>

#include "decode/encoded_words.h"

namespace wrnidx {

namespace {

// The characters that may enclose an address or pad a name; "@", TAB and comma are not among
// them, so a quoted "Doe, John" keeps its comma.
constexpr TextView kAddressDelimiters = " \"()<>";
// fromAddress always keeps room for its terminator.
constexpr std::size_t kMaxAddressLength = kFieldCapacity - 1;

constexpr std::array<bool, 256> kIsDelimiter = [] {
  std::array<bool, 256> table{};
  for (std::size_t i = 0; i < kAddressDelimiters.capacity; ++i) {
    table[static_cast<unsigned char>(kAddressDelimiters.data[i])] = true;
  }
  return table;
}();

bool IsDelimiter(char c) {
  return kIsDelimiter[static_cast<unsigned char>(c)];
}

void SetNull(TextRef field) {
  CopyText(field, kNullText);
}

// Takes the address around the first "@" of `value` into `address` and removes it from
// `value` together with the delimiters that enclose it. A run too long for `address` is cut
// there, but leaves the name whole all the same.
void TakeOutAddress(TextRef value, std::size_t at, TextRef address) {
  const std::size_t length = Length(value);
  std::size_t start = at;
  while (start > 0 && !IsDelimiter(value.data[start - 1])) {
    --start;
  }
  const std::size_t spanStart = start > 0 ? start - 1 : 0;
  std::size_t end = at;
  while (end < length && !IsDelimiter(value.data[end])) {
    ++end;
  }
  const std::size_t runLength = end - start;
  SliceText(address, value, start, runLength < kMaxAddressLength ? runLength : kMaxAddressLength);
  const std::size_t spanEnd = end < length ? end + 1 : end;
  RemoveAt(value, spanStart, spanEnd - spanStart);
}

void TrimDelimiters(TextRef text) {
  std::size_t length = Length(text);
  std::size_t lead = 0;
  while (lead < length && IsDelimiter(text.data[lead])) {
    ++lead;
  }
  RemoveAt(text, 0, lead);
  length -= lead;
  while (length > 0 && IsDelimiter(text.data[length - 1])) {
    --length;
  }
  TruncateText(text, length);
}

}  // namespace

void ParseFrom(TextRef line, MessageRecord& record, Console& console) {
  DecodeEncodedWords(line, console);

  // The header name reaches up to the first blank wherever it stands, so "From:Name <a@b>"
  // loses the name along with the header name.
  const std::size_t space = FindChar(line, ' ');
  if (space == kNotFound) {
    SetNull(record.fromName);
    SetNull(record.fromAddress);
    SetNull(record.fromFull);
    return;
  }
  RemoveAt(line, 0, space + 1);
  CopyText(record.fromFull, line);

  // Only the first "@" places the address, even inside a quoted name.
  const std::size_t at = FindChar(line, '@');
  if (at == kNotFound) {
    SetNull(record.fromAddress);
  } else {
    TakeOutAddress(line, at, record.fromAddress);
  }

  TrimDelimiters(line);
  if (Length(line) > 0) {
    CopyText(record.fromName, line);
  } else {
    CopyText(record.fromName, record.fromAddress);
  }
}

}  // namespace wrnidx
