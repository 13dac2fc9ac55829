#include "host/wildcard.h"

#include <cstddef>

namespace wrnidx {

namespace {

bool SameCharIgnoringCase(char patternChar, char nameChar) {
  return patternChar == '?' || UpperCaseChar(patternChar) == UpperCaseChar(nameChar);
}

}  // namespace

bool MatchesWildcard(TextView pattern, TextView name) {
  std::size_t patternLength = Length(pattern);
  std::size_t nameLength = Length(name);
  // "*" and a tail without another "*" (the "*.art" of every directory search) matches exactly
  // the names that end in what the tail matches.
  if (patternLength > 0 && pattern.data[0] == '*' &&
      FindChar(pattern, patternLength, '*', 1) == kNotFound) {
    const std::size_t tail = patternLength - 1;
    if (nameLength < tail) {
      return false;
    }
    const char* end = name.data + nameLength - tail;
    for (std::size_t i = 0; i < tail; ++i) {
      if (!SameCharIgnoringCase(pattern.data[1 + i], end[i])) {
        return false;
      }
    }
    return true;
  }
  std::size_t p = 0;
  std::size_t n = 0;
  // Where the last "*" stood and which name position it is stretched to; one such point is
  // enough to backtrack to, so matching stays linear in practice and never recurses.
  std::size_t starAt = kNotFound;
  std::size_t starName = 0;
  while (n < nameLength) {
    if (p < patternLength && pattern.data[p] == '*') {
      starAt = p++;
      starName = n;
    } else if (p < patternLength && SameCharIgnoringCase(pattern.data[p], name.data[n])) {
      ++p;
      ++n;
    } else if (starAt != kNotFound) {
      p = starAt + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern.data[p] == '*') {
    ++p;
  }
  return p == patternLength;
}

}  // namespace wrnidx
