/*
 * Tries all four combinations of the two flags, which fixes the order of preference completely.
 */
#include "host/dos_spelling.h"

#include <gtest/gtest.h>

namespace wrnidx {
namespace {

TEST(ChooseDosSpelling, ExactNameElseShortNameElseNone) {
  struct Case {
    // Only labels the trace of a failing row: ChooseDosSpelling is given the two flags and never
    // sees a name.
    const char* example;
    bool longNameExact, shortNameExact;
    DosSpelling spelling;
  };
  const Case kCases[] = {
      {"INBOX.FLD", true, true, DosSpelling::kLongName},
      {"a folder of code page letters, no short name", true, false, DosSpelling::kLongName},
      {"a euro sign, which code page 437 has not", false, true, DosSpelling::kShortName},
      {"the euro sign on a volume without short names", false, false, DosSpelling::kNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.example);
    EXPECT_EQ(ChooseDosSpelling(c.longNameExact, c.shortNameExact), c.spelling);
  }
}

}  // namespace
}  // namespace wrnidx
