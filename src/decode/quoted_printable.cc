#include "decode/quoted_printable.h"

namespace wrnidx {

namespace {

constexpr char kEscape = '=';
constexpr char kEncodedSpace = '_';
constexpr int kNoDigit = -1;

// Only these may follow the escape character: a lower-case letter opens no escape.
int EscapeDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return kNoDigit;
}

// The second digit of an escape may also be written in lower case.
int SecondDigitValue(char c) {
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return EscapeDigitValue(c);
}

}  // namespace

void DecodeQuotedPrintable(TextView source, TextRef destination) {
  std::size_t length = Length(source);
  std::size_t out = 0;
  for (std::size_t in = 0; in < length && out < destination.capacity; ++in) {
    char c = source.data[in];
    int high = (c == kEscape && in + 1 < length) ? EscapeDigitValue(source.data[in + 1]) : kNoDigit;
    if (c == kEncodedSpace) {
      c = ' ';
    } else if (high != kNoDigit) {
      // A character after the first digit that is no digit ends the number, and is dropped
      // with the escape all the same: "=4G" gives 0x04.
      int low = in + 2 < length ? SecondDigitValue(source.data[in + 2]) : kNoDigit;
      c = static_cast<char>(low == kNoDigit ? high : high * 16 + low);
      in += 2;
    }
    // Any other "=" is kept as it stands; what follows it is read as ordinary text.
    destination.data[out++] = c;
  }
  if (out < destination.capacity) {
    destination.data[out] = '\0';
  }
}

}  // namespace wrnidx
