/*
 * Builds and takes apart the hidden name a file bears while it is being written: a dot, the final
 * name, a marker and the decimal number of the writing process. Parsing reverses writing for a
 * name that is not empty, and both work on narrow and wide characters without allocating.
 */
#include "host/temp_name.h"

#include "text/number_writing.h"

namespace wrnidx {

namespace {

constexpr char kMarker[] = ".wrnidx-";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

template <typename Char>
bool HasMarkerAt(const Char* text, std::size_t at) {
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    if (text[at + i] != static_cast<Char>(kMarker[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

template <typename Char>
std::size_t WriteTempName(const Char* name, std::size_t nameLength, std::uint32_t processId,
                          Char* out, std::size_t capacity) {
  BoundedText<kMaxDecimalDigits + 1> digits;
  std::size_t digitCount = WriteNumber(digits, processId, 0);
  // For LIST.DAT and process 42 this is 1 + 8 + 8 + 2 = 19, so the buffer needs 20 for the closing
  // NUL; when it is too small, 0 is returned and nothing is written to it.
  std::size_t length = 1 + nameLength + kMarkerLength + digitCount;
  if (length >= capacity) {
    return 0;
  }
  std::size_t at = 0;
  out[at++] = static_cast<Char>('.');
  for (std::size_t i = 0; i < nameLength; ++i) {
    out[at++] = name[i];
  }
  for (std::size_t i = 0; i < kMarkerLength; ++i) {
    out[at++] = static_cast<Char>(kMarker[i]);
  }
  for (std::size_t i = 0; i < digitCount; ++i) {
    out[at++] = static_cast<Char>(digits.bytes[i]);
  }
  out[at] = static_cast<Char>('\0');
  return length;
}

template <typename Char>
bool ParseTempName(const Char* tempName, std::size_t length, TempNameParts& parts) {
  if (length < 1 + 1 + kMarkerLength + 1 || tempName[0] != static_cast<Char>('.')) {
    return false;
  }
  // The process number runs from the last marker to the end; the name may hold a marker too.
  std::size_t digitsStart = length;
  while (digitsStart > 0 && tempName[digitsStart - 1] >= static_cast<Char>('0') &&
         tempName[digitsStart - 1] <= static_cast<Char>('9')) {
    --digitsStart;
  }
  std::size_t digitCount = length - digitsStart;
  // The bound on digitsStart leaves at least one character for the name and must come before the
  // marker check, whose subtraction would otherwise wrap. A leading zero is refused, so 042 does
  // not pass for process 42.
  if (digitCount == 0 || digitCount > kMaxDecimalDigits || digitsStart < 2 + kMarkerLength ||
      (digitCount > 1 && tempName[digitsStart] == static_cast<Char>('0')) ||
      !HasMarkerAt(tempName, digitsStart - kMarkerLength)) {
    return false;
  }
  std::uint64_t processId = 0;
  for (std::size_t i = digitsStart; i < length; ++i) {
    processId = processId * 10 + static_cast<std::uint64_t>(tempName[i] - static_cast<Char>('0'));
  }
  if (processId > UINT32_MAX) {
    return false;
  }
  parts.nameStart = 1;
  // In .LIST.DAT.wrnidx-42 the digits start at 17, which gives 17 - 8 - 1 = 8 characters of name.
  parts.nameLength = digitsStart - kMarkerLength - 1;
  parts.processId = static_cast<std::uint32_t>(processId);
  return true;
}

// The templates are defined only here, so each character type that callers use needs its
// instantiation.
template std::size_t WriteTempName<char>(const char*, std::size_t, std::uint32_t, char*,
                                         std::size_t);
template std::size_t WriteTempName<wchar_t>(const wchar_t*, std::size_t, std::uint32_t, wchar_t*,
                                            std::size_t);
template bool ParseTempName<char>(const char*, std::size_t, TempNameParts&);
template bool ParseTempName<wchar_t>(const wchar_t*, std::size_t, TempNameParts&);

}  // namespace wrnidx
