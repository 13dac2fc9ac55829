/*
 * Checks the hidden names in both directions and the visible kept name. The tables for making and
 * parsing run through the byte functions and, widened, through the wchar_t ones, so the two sets
 * are held to the same answers. Separate tests cover what those tables leave out: a target without
 * room, characters outside a byte, and the limit of the capacity.
 */
#include "host/temporary_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(MakeTemporaryName, HiddenNameOfTheFileAndTheProcess) {
  struct Case {
    std::string_view name;
    std::uint32_t process;
    std::string_view expected;
  };
  const Case kCases[] = {
      {"FOLDER.BAG", 42, ".FOLDER.BAG.wrnidx-42"},
      {"1.art", 4194304, ".1.art.wrnidx-4194304"},
      {"LISTNEWS.DAT", 4294967295u, ".LISTNEWS.DAT.wrnidx-4294967295"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    BoundedText<64> name;
    BoundedText<64> temporary;
    SetText(name, c.name);
    MakeTemporaryName(name, c.process, temporary);
    EXPECT_EQ(AsString(temporary), c.expected);
    // Widening character by character is right here because the names in the table are all ASCII.
    std::wstring wideName(c.name.begin(), c.name.end());
    wchar_t wide[64];
    std::size_t length = MakeTemporaryName(wideName.data(), wideName.size(), c.process, wide, 64);
    EXPECT_EQ(std::wstring(wide, length), std::wstring(c.expected.begin(), c.expected.end()));
  }
}

TEST(ParseTemporaryName, OnlyTheToolsOwnForm) {
  struct Case {
    std::string_view temporary;
    bool parsed;
    std::string_view name;
    std::uint32_t process;
  };
  // The numbers 4294967295 and 4294967296 stand on either side of the 32-bit limit: the first
  // parses, the second does not.
  const Case kCases[] = {
      {".FOLDER.BAG.wrnidx-42", true, "FOLDER.BAG", 42},
      {".1.art.wrnidx-4294967295", true, "1.art", 4294967295u},
      {".x.wrnidx-7", true, "x", 7},
      // A name that holds the marker itself: the last one counts.
      {".a.wrnidx-3.art.wrnidx-9", true, "a.wrnidx-3.art", 9},
      {".1.art.wrnidx-4294967296", false, "", 0},  // past 32 bits
      {".1.art.wrnidx-042", false, "", 0},         // leading zero
      {".1.art.wrnidx-", false, "", 0},            // no number
      {".1.art.wrnidx-12a", false, "", 0},
      {".1.art.wrnidx--1", false, "", 0},
      {".wrnidx-42", false, "", 0},  // no name
      {"..wrnidx-42", false, "", 0},
      {"1.art.wrnidx-42", false, "", 0},  // not hidden
      {".1.art.WRNIDX-42", false, "", 0},
      {".1.art", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.temporary);
    BoundedText<64> temporary;
    BoundedText<64> name;
    SetText(temporary, c.temporary);
    std::uint32_t process = 0;
    ASSERT_EQ(ParseTemporaryName(temporary, name, process), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(AsString(name), c.name);
      EXPECT_EQ(process, c.process);
    }
    // The same in the wide units of the Windows calls.
    std::wstring wide(c.temporary.begin(), c.temporary.end());
    std::size_t nameLength = 0;
    std::uint32_t wideProcess = 0;
    ASSERT_EQ(ParseTemporaryName(wide.data(), wide.size(), nameLength, wideProcess), c.parsed);
    if (c.parsed) {
      // The wide form gives only a length; the name itself starts at index 1, after the dot.
      EXPECT_EQ(wide.substr(1, nameLength), std::wstring(c.name.begin(), c.name.end()));
      EXPECT_EQ(wideProcess, c.process);
    }
  }
}

TEST(ParseTemporaryName, NameWithoutRoomIsNoMatch) {
  BoundedText<32> temporary;
  // Room for three characters and a terminator: "ABCD" is refused although its form is right, and
  // "ABC" is the longest name that fits.
  BoundedText<4> name;
  SetText(temporary, ".ABCD.wrnidx-1");
  std::uint32_t process = 0;
  EXPECT_FALSE(ParseTemporaryName(temporary, name, process));
  SetText(temporary, ".ABC.wrnidx-1");
  EXPECT_TRUE(ParseTemporaryName(temporary, name, process));
  EXPECT_EQ(AsString(name), "ABC");
}

TEST(MakeTemporaryName, WideNamesAsTheWindowsCallsTakeThem) {
  wchar_t temporary[32];
  const std::wstring kName = L"\u0141.BAG";  // an L with stroke
  std::size_t length = MakeTemporaryName(kName.data(), kName.size(), 32, temporary, 32);
  EXPECT_EQ(std::wstring(temporary, length), L".\u0141.BAG.wrnidx-32");
  // The terminator stands at the returned length and is not counted in it.
  EXPECT_EQ(temporary[length], L'\0');
  // ".A.BAG.wrnidx-12" is 16 units: 17 with the terminator.
  EXPECT_EQ(MakeTemporaryName(L"A.BAG", 5, 12, temporary, 17), 16u);
  // The 16 units themselves would fit, but not the terminator, so the result is 0 and not the
  // length of a cut name.
  EXPECT_EQ(MakeTemporaryName(L"A.BAG", 5, 12, temporary, 16), 0u);
}

TEST(ParseTemporaryName, WideNamesBeyondTheBytes) {
  std::size_t nameLength = 0;
  std::uint32_t process = 0;
  const std::wstring kName = L".\u0141.FLD.bag.wrnidx-32";  // an L with stroke
  ASSERT_TRUE(ParseTemporaryName(kName.data(), kName.size(), nameLength, process));
  EXPECT_EQ(kName.substr(1, nameLength), L"\u0141.FLD.bag");
  EXPECT_EQ(process, 32u);
  const std::wstring kNotADigit = L".x.wrnidx-\u0661";  // an Arabic-Indic one
  // The backward scan for digits stops at once at this character, so the name counts as one
  // without a number.
  EXPECT_FALSE(ParseTemporaryName(kNotADigit.data(), kNotADigit.size(), nameLength, process));
}

TEST(MakeKeptName, VisibleWithItsExtension) {
  struct Case {
    std::string_view name;
    std::uint32_t process;
    std::string_view expected;
  };
  // The marker goes before the last dot, so "a.b.msg" keeps ".msg". In ".profile" the only dot is
  // the first character, so the name has no extension and the marker goes after all of it.
  const Case kCases[] = {
      {"1.art", 42, "1.wrnidx-42.art"},
      {"a.b.msg", 7, "a.b.wrnidx-7.msg"},
      {"notes", 42, "notes.wrnidx-42"},
      {".profile", 5, ".profile.wrnidx-5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    BoundedText<64> name;
    BoundedText<64> kept;
    SetText(name, c.name);
    MakeKeptName(name, c.process, kept);
    EXPECT_EQ(AsString(kept), c.expected);
  }
}

}  // namespace
}  // namespace wrnidx
