#include "headers/sender_parser.h"

#include <array>
#include <cstring>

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

std::size_t SetNull(RecordField<kFieldCapacity>& field) {
  return SetField(field, kNullText, sizeof kNullText - 1);
}

// Takes the address around the first "@" (at `at`) of the `length` bytes at `value` into
// `address` and removes it from them together with the delimiters that enclose it; returns the
// length left. A run too long for `address` is cut there, but leaves the name whole all the
// same.
std::size_t TakeOutAddress(char* value, std::size_t length, std::size_t at,
                           RecordField<kFieldCapacity>& address) {
  std::size_t start = at;
  while (start > 0 && !IsDelimiter(value[start - 1])) {
    --start;
  }
  const std::size_t spanStart = start > 0 ? start - 1 : 0;
  std::size_t end = at;
  while (end < length && !IsDelimiter(value[end])) {
    ++end;
  }
  const std::size_t runLength = end - start;
  const std::size_t kept = runLength < kMaxAddressLength ? runLength : kMaxAddressLength;
  SetField(address, TextView(value + start, kept), kept);
  const std::size_t spanEnd = end < length ? end + 1 : end;
  std::memmove(value + spanStart, value + spanEnd, length - spanEnd);
  return length - (spanEnd - spanStart);
}

}  // namespace

void ParseFrom(TextRef line, std::size_t length, MessageRecord& record, DecodeScratch& scratch,
               Console& console) {
  length = DecodeEncodedWords(line, length, scratch, console);

  // The header name reaches up to the first blank wherever it stands, so "From:Name <a@b>"
  // loses the name along with the header name.
  const std::size_t space = FindChar(line, length, ' ', 0);
  if (space == kNotFound) {
    SetNull(record.fromName);
    SetNull(record.fromAddress);
    SetNull(record.fromFull);
    return;
  }
  // The value is worked on where it stands, after the blank.
  char* value = line.data + space + 1;
  std::size_t valueLength = length - space - 1;
  SetField(record.fromFull, TextView(value, valueLength), valueLength);

  // Only the first "@" places the address, even inside a quoted name.
  const std::size_t at = FindChar(TextView(value, valueLength), valueLength, '@', 0);
  if (at == kNotFound) {
    SetNull(record.fromAddress);
  } else {
    valueLength = TakeOutAddress(value, valueLength, at, record.fromAddress);
  }

  // The name is what is left without the delimiters around it.
  std::size_t lead = 0;
  while (lead < valueLength && IsDelimiter(value[lead])) {
    ++lead;
  }
  std::size_t end = valueLength;
  while (end > lead && IsDelimiter(value[end - 1])) {
    --end;
  }
  if (end > lead) {
    SetField(record.fromName, TextView(value + lead, end - lead), end - lead);
  } else {
    SetField(record.fromName, record.fromAddress, record.fromAddress.length);
  }
}

}  // namespace wrnidx
