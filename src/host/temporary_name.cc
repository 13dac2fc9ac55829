/*
 * Builds and takes apart the names that tie a file to the process working on it. One pair of
 * templates holds the rules for both character types, and the public functions wrap it for bounded
 * byte texts and for wchar_t buffers. The writer counts the whole name even past the capacity, and
 * the wide wrapper turns that count into success or failure. MakeKeptName puts the same marker and
 * number before the extension instead.
 */
#include "host/temporary_name.h"

#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kMarker[] = ".wrnidx-";
// Without the terminator that sizeof counts: 8 characters.
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

void AppendNumber(TextRef text, std::uint32_t value) {
  BoundedText<kMaxDecimalDigits + 1> digits;
  WriteNumber(digits, value, 0);
  AppendText(text, digits);
}

template <typename Char>
bool IsDigit(Char c) {
  // Just the ten ASCII digits count, also for wchar_t, so that subtracting '0' later gives the
  // digit's value.
  return c >= static_cast<Char>('0') && c <= static_cast<Char>('9');
}

// Writes the temporary name of the `nameLength` characters of `name` into `out` as far as
// `capacity` takes it; the length of the whole name.
template <typename Char>
std::size_t WriteTemporaryName(const Char* name, std::size_t nameLength, std::uint32_t processId,
                               Char* out, std::size_t capacity) {
  BoundedText<kMaxDecimalDigits + 1> digits;
  std::size_t digitCount = WriteNumber(digits, processId, 0);
  std::size_t at = 0;
  auto put = [&](Char c) {
    if (at < capacity) {
      out[at] = c;
    }
    // Counts on when nothing is stored, so the result is the length needed and the caller can tell
    // that the name was cut.
    ++at;
  };
  put(static_cast<Char>('.'));
  for (std::size_t i = 0; i < nameLength; ++i) {
    put(name[i]);
  }
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    put(static_cast<Char>(kMarker[i]));
  }
  for (std::size_t i = 0; i < digitCount; ++i) {
    put(static_cast<Char>(digits.bytes[i]));
  }
  return at;
}

// True for a name of the tool's form, with its own name's length and the process number.
template <typename Char>
bool ReadTemporaryName(const Char* temporary, std::size_t length, std::size_t& nameLength,
                       std::uint32_t& processId) {
  if (length == 0 || temporary[0] != static_cast<Char>('.')) {
    return false;
  }
  // The number runs to the end after the last marker: a file's own name may hold ".wrnidx-"
  // too.
  std::size_t digits = length;
  while (digits > 0 && IsDigit(temporary[digits - 1])) {
    --digits;
  }
  std::size_t count = length - digits;
  // The number may not start with 0, so a lone 0 is refused as well. Before it stand at least 10
  // characters: the dot, one of the name and the 8 of the marker. That also keeps the marker
  // comparison below from reading before the start.
  if (count == 0 || count > kMaxDecimalDigits || temporary[digits] == static_cast<Char>('0') ||
      digits < 2 + kMarkerLength) {
    return false;
  }
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    if (temporary[digits - kMarkerLength + i] != static_cast<Char>(kMarker[i])) {
      return false;
    }
  }
  std::uint64_t value = 0;
  for (std::size_t i = digits; i < length; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(temporary[i] - static_cast<Char>('0'));
  }
  if (value > UINT32_MAX) {
    return false;
  }
  // For ".x.wrnidx-7" digits is 10, which leaves 10 - 8 - 1 = 1 character of name.
  nameLength = digits - kMarkerLength - 1;
  processId = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

void MakeTemporaryName(TextView name, std::uint32_t processId, TextRef temporary) {
  std::size_t length =
      WriteTemporaryName(name.data, Length(name), processId, temporary.data, temporary.capacity);
  if (length < temporary.capacity) {
    temporary.data[length] = '\0';
  }
}

bool ParseTemporaryName(TextView temporary, TextRef name, std::uint32_t& processId) {
  std::size_t nameLength = 0;
  if (!ReadTemporaryName(temporary.data, Length(temporary), nameLength, processId) ||
      nameLength >= name.capacity) {
    return false;
  }
  CopyText(name, TextView(temporary.data + 1, nameLength), nameLength);
  return true;
}

std::size_t MakeTemporaryName(const wchar_t* name, std::size_t nameLength, std::uint32_t processId,
                              wchar_t* temporary, std::size_t capacity) {
  std::size_t length = WriteTemporaryName(name, nameLength, processId, temporary, capacity);
  if (length >= capacity) {
    return 0;
  }
  temporary[length] = L'\0';
  return length;
}

bool ParseTemporaryName(const wchar_t* temporary, std::size_t length, std::size_t& nameLength,
                        std::uint32_t& processId) {
  return ReadTemporaryName(temporary, length, nameLength, processId);
}

void MakeKeptName(TextView name, std::uint32_t processId, TextRef kept) {
  std::size_t length = Length(name);
  std::size_t dot = FindLastChar(name, '.', length);
  // A leading dot starts no extension.
  std::size_t stem = dot == kNotFound || dot == 0 ? length : dot;
  // "a.b.msg" has a stem of 3: "a.b", then the marker with the number, then ".msg". Without an
  // extension the stem is the whole name and the last append adds nothing.
  CopyText(kept, TextView(name.data, stem), stem);
  AppendText(kept, kMarker);
  AppendNumber(kept, processId);
  AppendText(kept, TextView(name.data + stem, length - stem));
}

}  // namespace wrnidx
