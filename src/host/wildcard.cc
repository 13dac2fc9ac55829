#include "host/wildcard.h"

#include <cstddef>

namespace wrnidx {

bool MatchesWildcard(TextView pattern, TextView name) {
  std::size_t patternLength = Length(pattern);
  std::size_t nameLength = Length(name);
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
    } else if (p < patternLength && (pattern.data[p] == '?' || UpperCaseChar(pattern.data[p]) ==
                                                                   UpperCaseChar(name.data[n]))) {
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
