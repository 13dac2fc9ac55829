/*
 * Decides by name and by attributes whether a search returns an entry. The wide overload checks
 * length and backslashes on the original units, then narrows them one to one for the byte
 * overload, which applies the wildcard.
 */
#include "host/entry_filter.h"

#include <cstring>

#include "host/host.h"
#include "host/wildcard.h"

namespace wrnidx {

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool PassesNameFilter(TextView wildcard, const char* name, std::size_t length) {
  bool dots = (length == 1 || length == 2) && name[0] == '.' && name[length - 1] == '.';
  return !dots && length <= kEntryNameCapacity && std::memchr(name, '\\', length) == nullptr &&
         MatchesWildcard(wildcard, TextView(name, length));
}

bool PassesNameFilter(TextView wildcard, const wchar_t* name, std::size_t length) {
  // Must precede the loop, as `narrow` has room for just this many bytes.
  if (length > kEntryNameCapacity) {
    return false;
  }
  // The wildcards the tool uses are ASCII: anything else stands in for a character beyond it.
  char narrow[kEntryNameCapacity];
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] == L'\\') {
      return false;
    }
    narrow[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '\x80';
  }
  return PassesNameFilter(wildcard, narrow, length);
}

bool MaskAdmits(std::uint8_t mask, std::uint8_t attributes) {
  // Attributes 0x12 under mask 0x31 leave 0x02, so the entry is refused.
  return (attributes & kSpecialAttributes & ~mask) == 0;
}

}  // namespace wrnidx
