/*
 * Feeds each case's pieces in order to a fresh LineCount and checks the total, so line ends split
 * between pieces and empty pieces are covered.
 */
#include "host/line_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrnidx {
namespace {

TEST(LineCount, LineEndsAndALastLineWithoutOne) {
  struct Case {
    std::vector<std::string> pieces;  // as the reads give them
    std::uint64_t lines;
  };
  // For "a\r", "\n", "b\r\n" the second and third pieces each hold one '\n', and the last byte is
  // '\n', which gives 2.
  const Case kCases[] = {
      {{}, 0},
      {{""}, 0},
      {{"a"}, 1},
      {{"a\r\n"}, 1},
      {{"a\r\nb"}, 2},
      {{"a\r", "\n", "b\r\n"}, 2},
      {{"a", "", "b"}, 1},
      {{"\n\n"}, 2},
      {{"a\n", ""}, 1},
      {{std::string(10240, 'x'), "\n" + std::string(10239, 'y')}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pieces.size() << " pieces, " << c.lines << " lines");
    LineCount count;
    for (const std::string& piece : c.pieces) {
      count.Add(piece.data(), piece.size());
    }
    EXPECT_EQ(count.Lines(), c.lines);
  }
}

}  // namespace
}  // namespace wrnidx
