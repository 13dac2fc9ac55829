/*
 * Checks which process the finder names as holder of file 08:01:1234 from lock table text. Each
 * case runs through two fresh finders, since a finder keeps the first holder it meets.
 */
#include "host/posix/store_lock.h"

#include <gtest/gtest.h>

#include <string>

namespace wrnidx {
namespace {

TEST(LockHolderFinder, FindsTheFlockHolderOfTheFileInTheLockTable) {
  struct Case {
    const char* what;
    std::string table;
    pid_t holder;
  };
  const Case kCases[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF\n", 4711},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 17 08:01:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 18 08:01:1235 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 19 08:02:1234 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 20 fd:01:1234 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 21 08:01:1234 0 EOF\n",
       21},
      {"a waiter is no holder",
       "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF\n"
       "1: -> FLOCK  ADVISORY  WRITE 4712 08:01:1234 0 EOF\n",
       4711},
      {"only a waiter", "1: -> FLOCK  ADVISORY  WRITE 4712 08:01:1234 0 EOF\n", 0},
      {"a shared lock is no run's", "1: FLOCK  ADVISORY  READ 4711 08:01:1234 0 EOF\n", 0},
      {"a lease", "1: LEASE  ACTIVE    WRITE 4711 08:01:1234 0 EOF\n", 0},
      {"outside the reader's view", "1: FLOCK  ADVISORY  WRITE 0 08:01:1234 0 EOF\n", 0},
      {"without a line end", "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF", 4711},
      {"an overlong line",
       "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF" + std::string(300, ' ') + "\n", 0},
      {"a number too long", "1: FLOCK  ADVISORY  WRITE 4711 08:01:123456789012345678901 0 EOF\n",
       0},
      {"empty", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Whole, and a byte at a time, as reads may cut it anywhere.
    LockHolderFinder whole(8, 1, 1234);
    whole.Add(c.table.data(), c.table.size());
    EXPECT_EQ(whole.Holder(), c.holder);
    LockHolderFinder pieces(8, 1, 1234);
    for (char byte : c.table) {
      pieces.Add(&byte, 1);
    }
    // Holder also takes a last line that no line end has closed.
    EXPECT_EQ(pieces.Holder(), c.holder);
  }
  // A device of major 253 is shown in hexadecimal.
  LockHolderFinder mapped(253, 1, 99);
  // fd is 15 * 16 + 13 = 253, so a major read as decimal would not match.
  const std::string line = "1: FLOCK  ADVISORY  WRITE 5 fd:01:99 0 EOF\n";
  mapped.Add(line.data(), line.size());
  EXPECT_EQ(mapped.Holder(), 5);
}

}  // namespace
}  // namespace wrnidx
