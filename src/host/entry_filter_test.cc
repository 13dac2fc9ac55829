/*
 * Checks the rules that choose the entries of a directory search: the two dot entries, the name
 * filter for byte names and wide names, and the attribute mask. The tables lean on the edges, such
 * as names of 255 and 256 characters and masks that hold only some of an entry's special bits.
 */
#include "host/entry_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

// Names that merely begin or end with dots, and the empty name, must not be taken for the two
// entries.
TEST(IsDotOrDotDot, OnlyTheTwoEntriesOfEveryDirectory) {
  struct Case {
    const char* name;
    bool dots;
  };
  const Case kCases[] = {{".", true},    {"..", true},  {"...", false}, {".a", false},
                         {"..a", false}, {"a.", false}, {"", false},    {".hidden.art", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDotOrDotDot(c.name), c.dots);
  }
}

// The longest name that passes has 251 + 4 = 255 characters; one more "m" makes 256 and fails
// although the wildcard matches. Letter case is ignored, and "..." is an ordinary name.
TEST(PassesNameFilter, MatchingNamesThatADosPathCanName) {
  struct Case {
    std::string_view wildcard;
    std::string name;
    bool passes;
  };
  const Case kCases[] = {
      {"*.art", "1.art", true},
      {"*.art", "1.ART", true},
      {"*.art", "1.arts", false},
      {"*", ".", false},
      {"*", "..", false},
      {"*", "...", true},
      {"*", ".a", true},
      {"*.FLD", "a\\b.FLD", false},                     // a backslash no DOS path can name
      {"*.art", std::string(251, 'm') + ".art", true},  // 255 characters
      {"*.art", std::string(252, 'm') + ".art", false},
      {"*.art", "\xE4.art", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Visible(c.name));
    EXPECT_EQ(PassesNameFilter(ViewOf(c.wildcard), c.name.data(), c.name.size()), c.passes);
  }
}

TEST(PassesNameFilter, TakesTheNameByItsLengthAlone) {
  // ".x" cut to one character is ".", and "..x" cut to two is "..".
  EXPECT_FALSE(PassesNameFilter("*", ".x", 1));
  // The literals go on after the given length, so a filter that looked for the NUL would see a
  // different name and let it pass.
  EXPECT_FALSE(PassesNameFilter("*", "..x", 2));
  EXPECT_TRUE(PassesNameFilter("*", ".x", 2));
}

// Lengths count UTF-16 units: 128 + 4 = 132 and 251 + 4 = 255 pass, 252 + 4 = 256 does not. The
// "?" row shows that a character beyond ASCII counts as one character for the wildcard.
TEST(PassesNameFilter, WideNamesByTheirOwnCharacters) {
  struct Case {
    std::string_view wildcard;
    std::wstring name;
    bool passes;
  };
  const Case kCases[] = {
      // "\u30BD" is 83 5C in code page 932 and "\u8868" 95 5C: no backslash of the name.
      {"*.art", L"\u30BD.art", true},
      {"*.art", L"\u8868\u30BD.art", true},
      {"*.FLD", L"a\\b.FLD", false},
      {"*.art", L"\u20AC.art", true},
      {"*.art", L"\u20AC.arts", false},
      {"*.FLD", L"\u0141.fld", true},
      // 128 double-byte characters are 256 bytes in code page 932, and 132 characters here.
      {"*.art", std::wstring(128, L'\u30D5') + L".art", true},
      {"*.art", std::wstring(251, L'\u30D5') + L".art", true},
      {"*.art", std::wstring(252, L'\u30D5') + L".art", false},
      {"*", L".", false},
      {"*", L"..", false},
      {"*", L"...", true},
      {"?.art", L"\u00E4.art", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.wildcard << " " << c.name.size() << " units");
    EXPECT_EQ(PassesNameFilter(ViewOf(c.wildcard), c.name.data(), c.name.size()), c.passes);
  }
}

TEST(MaskAdmits, OrdinaryEntriesAlwaysSpecialOnesByTheirBits) {
  struct Case {
    std::uint8_t mask, attributes;
    bool admitted;
  };
  // Every special bit of the entry needs its own bit in the mask: 0x16 passes under 0x37 but not
  // under 0x35, which lacks 0x02. Attributes 0x23 pass under 0x02, since 0x01 and 0x20 are not
  // special.
  const Case kCases[] = {
      {0x00, 0x00, true},  {0x00, 0x01, true},  {0x00, 0x20, true},  {0x00, 0x21, true},
      {0x21, 0x02, false}, {0x21, 0x04, false}, {0x21, 0x10, false}, {0x31, 0x10, true},
      {0x31, 0x12, false}, {0x31, 0x14, false}, {0x33, 0x12, true},  {0x37, 0x16, true},
      {0x35, 0x16, false}, {0x02, 0x23, true},
  };
  for (const Case& c : kCases) {
    // The casts to int make the stream print numbers; a std::uint8_t would come out as a
    // character.
    SCOPED_TRACE(testing::Message()
                 << std::hex << "mask " << int{c.mask} << " attributes " << int{c.attributes});
    EXPECT_EQ(MaskAdmits(c.mask, c.attributes), c.admitted);
  }
}

}  // namespace
}  // namespace wrnidx
