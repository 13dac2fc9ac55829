/*
 * Checks both directions of the hidden-name scheme: WriteTempName builds the name from a file name
 * and a process number, and ParseTempName takes it apart again. Tables of cases cover the char
 * form, and a separate test for each function covers wchar_t. The writer tests hold the returned
 * length at the exact edge of the capacity, since 0 is its sign of failure. The parser tests hold
 * which near misses are refused.
 */
#include "host/temp_name.h"

#include <gtest/gtest.h>

#include <string>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(WriteTempName, HiddenNameWithTheProcessNumber) {
  struct Case {
    std::string name;
    std::uint32_t processId;
    std::string expected;
  };
  const Case kCases[] = {
      {"FOLDER.BAG", 4711, ".FOLDER.BAG.wrnidx-4711"},
      {"listfold.dat", 0, ".listfold.dat.wrnidx-0"},
      {"NEWSGRP.BAG", 4294967295u, ".NEWSGRP.BAG.wrnidx-4294967295"},
      {"\xE4.BAG", 7, ".\xE4.BAG.wrnidx-7"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    char out[64];
    std::size_t length = WriteTempName(c.name.data(), c.name.size(), c.processId, out, sizeof out);
    EXPECT_EQ(length, c.expected.size());
    EXPECT_BYTES_EQ(std::string(out), c.expected);
  }
}

TEST(WriteTempName, ZeroWhenTheNameAndItsTerminatorDoNotFit) {
  // The capacities passed in below are smaller than this array, so the calls test the limit they
  // are given and not the array's size.
  char out[20];
  // ".A.BAG.wrnidx-12" is 16 characters: 17 with the terminator.
  EXPECT_EQ(WriteTempName("A.BAG", 5, 12, out, 17), 16u);
  // All 16 characters would fit here, but the terminator would not.
  EXPECT_EQ(WriteTempName("A.BAG", 5, 12, out, 16), 0u);
  // One more digit makes 17 characters, which need 18 with the terminator.
  EXPECT_EQ(WriteTempName("A.BAG", 5, 123, out, 17), 0u);
}

TEST(WriteTempName, WideNamesAsTheWindowsCallsTakeThem) {
  wchar_t out[64];
  const wchar_t kName[] = L"\u0141.BAG";
  // The 5 counts the units of the name: one for the L with stroke and four for ".BAG".
  std::size_t length = WriteTempName(kName, 5, 32, out, 64);
  EXPECT_EQ(std::wstring(out, length), L".\u0141.BAG.wrnidx-32");
}

TEST(ParseTempName, OnlyNamesTheToolMakes) {
  struct Case {
    std::string name;
    bool parses;
    std::string indexName;
    std::uint32_t processId;
  };
  const Case kCases[] = {
      {".FOLDER.BAG.wrnidx-4711", true, "FOLDER.BAG", 4711},
      {".listfold.dat.wrnidx-0", true, "listfold.dat", 0},
      {".NEWSGRP.BAG.wrnidx-4294967295", true, "NEWSGRP.BAG", 4294967295u},
      {".a.wrnidx-1.wrnidx-22", true, "a.wrnidx-1", 22},  // the last marker counts
      {".x.wrnidx-4294967296", false, "", 0},             // over 32 bits
      {".x.wrnidx-12345678901", false, "", 0},
      {".x.wrnidx-", false, "", 0},
      {".x.wrnidx-012", false, "", 0},
      {".x.wrnidx-+12", false, "", 0},
      {".x.wrnidx-12a", false, "", 0},
      {".x.wrnidx-12 ", false, "", 0},
      {"x.wrnidx-12", false, "", 0},  // not hidden: a user's file
      {"..wrnidx-12", false, "", 0},  // no name
      {".x.WRNIDX-12", false, "", 0},
      {".x-12", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempNameParts parts;
    ASSERT_EQ(ParseTempName(c.name.data(), c.name.size(), parts), c.parses);
    // The parts are compared only after a successful parse, the one case in which they are
    // promised.
    if (c.parses) {
      EXPECT_EQ(c.name.substr(parts.nameStart, parts.nameLength), c.indexName);
      EXPECT_EQ(parts.processId, c.processId);
    }
  }
}

TEST(ParseTempName, WideNamesAsTheWindowsSearchGivesThem) {
  const std::wstring kName = L".\u0141.FLD.bag.wrnidx-32";
  TempNameParts parts;
  ASSERT_TRUE(ParseTempName(kName.data(), kName.size(), parts));
  EXPECT_EQ(kName.substr(parts.nameStart, parts.nameLength), L"\u0141.FLD.bag");
  EXPECT_EQ(parts.processId, 32u);
  const std::wstring kDigitLike = L".x.wrnidx-\u0661";  // an Arabic-Indic one is no digit here
  EXPECT_FALSE(ParseTempName(kDigitLike.data(), kDigitLike.size(), parts));
}

}  // namespace
}  // namespace wrnidx
