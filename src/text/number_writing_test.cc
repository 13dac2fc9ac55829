/*
 * Checks the padding, the full 32-bit range and the cut at a small capacity.
 */
#include "text/number_writing.h"

#include <gtest/gtest.h>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(WriteNumber, WidthAndDigits) {
  struct Case {
    std::uint32_t value;
    std::size_t width;
    std::string expected;
  };
  const Case kCases[] = {
      {0, 0, "0"},
      {0, 10, "         0"},
      {42, 10, "        42"},
      {4294967295u, 10, "4294967295"},
      {4294967295u, 0, "4294967295"},
      {123, 2, "123"},
      {7, 1, "7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    BoundedText<16> text;
    // Fills all sixteen bytes, so a result without its terminator would show junk behind the
    // digits.
    SetText(text, "junkjunkjunkjunk");
    EXPECT_EQ(WriteNumber(text, c.value, c.width), c.expected.size());
    EXPECT_EQ(AsString(text), c.expected);
  }
}

TEST(WriteNumber, CutAtTheTargetCapacity) {
  BoundedText<3> text;
  // The leading digits are kept, and the returned length is what was written, not five.
  EXPECT_EQ(WriteNumber(text, 12345, 0), 3u);
  EXPECT_EQ(AsString(text), "123");
}

}  // namespace
}  // namespace wrnidx
