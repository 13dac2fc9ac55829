#include "headers/text_to_number.h"

namespace wrnidx {

namespace {

constexpr unsigned kMinimumBase = 2;
constexpr unsigned kMaximumBase = 16;
// The characters "9" and "A" are not neighbours in code order; the seven between them are
// still read as base-16 digits, each worth more than any base allows.
constexpr unsigned kGapDigitValue = 255;

// Value of `c` as a digit, or false when `c` lies outside the digit range of `base`. Bases up
// to 10 take "0" to "9"; larger bases take everything from "0" to "F" in code order.
bool ReadDigit(char c, unsigned base, unsigned& digit) {
  if (c >= '0' && c <= '9') {
    digit = static_cast<unsigned>(c - '0');
    return true;
  }
  if (base <= 10) {
    return false;
  }
  if (c >= 'A' && c <= 'F') {
    digit = static_cast<unsigned>(c - 'A') + 10;
    return true;
  }
  if (c > '9' && c < 'A') {
    digit = kGapDigitValue;
    return true;
  }
  return false;
}

}  // namespace

NumberReading TextToNumber(TextRef text, unsigned base) {
  return TextToNumber(text, Length(text), base);
}

NumberReading TextToNumber(TextRef text, std::size_t length, unsigned base) {
  bool success = true;
  if (base < kMinimumBase) {
    base = kMinimumBase;
  }
  if (base > kMaximumBase) {
    base = kMaximumBase;
  }
  for (std::size_t i = 0; i < length; ++i) {
    text.data[i] = UpperCaseChar(text.data[i]);
  }
  std::size_t at = 0;
  if (length > 0 && (text.data[0] == '+' || text.data[0] == '-')) {
    ++at;
  }
  if (at == length) {
    return {0, false};
  }
  std::uint32_t value = 0;
  for (; at < length; ++at) {
    unsigned digit = 0;
    if (!ReadDigit(text.data[at], base, digit)) {
      success = false;
      break;
    }
    if (digit >= base) {
      success = false;
    }
    const std::uint64_t exact = static_cast<std::uint64_t>(value) * base + digit;
    if (exact > UINT32_MAX) {
      success = false;
    }
    value = static_cast<std::uint32_t>(exact);
  }
  if (length > 0 && text.data[0] == '-') {
    success = false;
  }
  return {value, success};
}

}  // namespace wrnidx
