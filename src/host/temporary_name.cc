#include "host/temporary_name.h"

#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kMarker[] = ".wrnidx-";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

void AppendNumber(TextRef text, std::uint32_t value) {
  BoundedText<kMaxDecimalDigits + 1> digits;
  WriteNumber(digits, value, 0);
  AppendText(text, digits);
}

}  // namespace

void MakeTemporaryName(TextView name, std::uint32_t processId, TextRef temporary) {
  CopyText(temporary, ".");
  AppendText(temporary, name);
  AppendText(temporary, kMarker);
  AppendNumber(temporary, processId);
}

bool ParseTemporaryName(TextView temporary, TextRef name, std::uint32_t& processId) {
  std::size_t length = Length(temporary);
  if (length == 0 || temporary.data[0] != '.') {
    return false;
  }
  // The last marker: a file's own name may hold ".wrnidx-" too.
  std::size_t marker = kNotFound;
  for (std::size_t at = FindText(temporary, length, kMarker, kMarkerLength, 1); at != kNotFound;
       at = FindText(temporary, length, kMarker, kMarkerLength, at + 1)) {
    marker = at;
  }
  if (marker == kNotFound || marker < 2) {
    return false;
  }
  std::size_t digits = marker + kMarkerLength;
  std::size_t count = length - digits;
  if (count == 0 || count > kMaxDecimalDigits || temporary.data[digits] == '0') {
    return false;
  }
  std::uint64_t value = 0;
  for (std::size_t i = digits; i < length; ++i) {
    char c = temporary.data[i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX || marker - 1 >= name.capacity) {
    return false;
  }
  CopyText(name, TextView(temporary.data + 1, marker - 1), marker - 1);
  processId = static_cast<std::uint32_t>(value);
  return true;
}

void MakeKeptName(TextView name, std::uint32_t processId, TextRef kept) {
  std::size_t length = Length(name);
  std::size_t dot = FindLastChar(name, '.', length);
  // A leading dot starts no extension.
  std::size_t stem = dot == kNotFound || dot == 0 ? length : dot;
  CopyText(kept, TextView(name.data, stem), stem);
  AppendText(kept, kMarker);
  AppendNumber(kept, processId);
  AppendText(kept, TextView(name.data + stem, length - stem));
}

}  // namespace wrnidx
