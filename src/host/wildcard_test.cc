/*
 * Checks MatchesWildcard with one table of patterns and names. The rows reach both of its ways to
 * match: the direct comparison of the name's end for a pattern whose only "*" comes first, and the
 * general loop for the others, which returns to the last "*" when a character fails.
 */
#include "host/wildcard.h"

#include <gtest/gtest.h>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(MatchesWildcard, DosPatternsIgnoringCase) {
  struct Case {
    std::string_view pattern, name;
    bool matches;
  };
  // "*.*" needs a real dot, so "noext" fails. In "aXbYbZc" the second "*" takes "YbZ".
  const Case kCases[] = {
      {"*.FLD", "INBOX.FLD", true},
      {"*.FLD", "Inbox.fld", true},
      {"*.FLD", ".FLD", true},
      {"*.FLD", "INBOX.FLD.OLD", false},
      {"*.FLD", "INBOXFLD", false},
      {"*.art", "1.ART", true},
      {"*.art", "1.arts", false},
      {"*.art", "a.b.art", true},
      {"?.art", "1.art", true},
      {"?.art", "12.art", false},
      {"*", "", true},
      {"*.*", "noext", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"\xE4*", "\xC4x", false},  // only a..z fold
      {"*", "x", true},
      {"*.ART", "ART", false},
      {"*.ART", ".art", true},
      {"*.a?t", "x.AXT", true},
      {"*.a?t", "x.at", false},
      {"*?", "", false},
      {"*?", "a", true},
      {"*.art", "1.art\xE4", false},
      {"*.?RT*", "1.art.x", true},
      {"**.art", "1.art", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.name));
    EXPECT_EQ(MatchesWildcard(ViewOf(c.pattern), ViewOf(c.name)), c.matches);
  }
}

}  // namespace
}  // namespace wrnidx
