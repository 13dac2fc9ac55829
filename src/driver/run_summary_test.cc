/*
 * Checks the whole summary text for scans of one kind and of both, with the old list file shorter,
 * longer, equal or absent. The cases also cover singular and plural words, rounding and counts
 * past 32 bits.
 */
#include "driver/run_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

// Sets `ran`, so a default PassCounts, written {}, stands for the kind that was not scanned and
// gets no clause.
PassCounts Pass(std::uint32_t directories, std::uint64_t messages, std::uint64_t deleted,
                bool oldListFound, std::uint64_t oldListLines) {
  return {true, directories, messages, deleted, oldListFound, oldListLines};
}

TEST(WriteRunSummary, CountsPerKindAndTheListFileReplaced) {
  struct Case {
    ScanCounts counts;
    std::uint64_t microseconds;
    std::string expected;
  };
  // The rounding carries into the seconds: 61995000 + 5000 is 6200 hundredths, hence "62.00 s".
  // With 5000000000 messages the count and the difference are each capped at 4294967295.
  const Case kCases[] = {
      {{Pass(2, 57, 0, true, 55), {}, true},
       254999,
       "2 folders, 57 messages (LISTFOLD.DAT listed 55: 2 more); 0 empty files deleted; 0.25 s"},
      {{Pass(1, 1, 1, true, 4), {}, true},
       5000,
       "1 folder, 1 message (LISTFOLD.DAT listed 4: 3 fewer); 1 empty file deleted; 0.01 s"},
      {{{}, Pass(3, 0, 0, false, 0), true},
       0,
       "3 newsgroups, 0 messages (no LISTNEWS.DAT before); 0 empty files deleted; 0.00 s"},
      {{Pass(0, 0, 0, true, 0), Pass(1, 12, 2, true, 12), true},
       61995000,
       "0 folders, 0 messages (as many as LISTFOLD.DAT listed); 1 newsgroup, 12 messages (as many "
       "as LISTNEWS.DAT listed); 2 empty files deleted; 62.00 s"},
      {{Pass(1, 5000000000u, 0, true, 0), {}, true},
       1234567,
       "1 folder, 4294967295 messages (LISTFOLD.DAT listed 0: 4294967295 more); 0 empty files "
       "deleted; 1.23 s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    BoundedText<kSummaryCapacity> line;
    SetText(line, "left over from before");
    WriteRunSummary(line, c.counts, c.microseconds);
    EXPECT_EQ(AsString(line), c.expected);
  }
}

}  // namespace
}  // namespace wrnidx
