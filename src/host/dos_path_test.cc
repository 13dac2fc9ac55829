/*
 * Checks the conversion to DOS spelling, the choice of a starting directory and the split into
 * directory and name. Each runs over a table of literal paths, in which "\\" is one character when
 * offsets are counted.
 */
#include "host/dos_path.h"

#include <gtest/gtest.h>

#include "text_testing.h"

namespace wrnidx {
namespace {

TEST(DosPathOfHostPath, DriveBackslashesUpperCase) {
  struct Case {
    std::string_view host, dos;
  };
  // The byte E4 passes through unchanged, since only a..z are upper-cased.
  const Case kCases[] = {
      {"/home/u/store", "C:\\HOME\\U\\STORE"},
      {"/", "C:\\"},
      {"/tmp/x/", "C:\\TMP\\X"},
      {"/a\xE4z", "C:\\A\xE4Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    BoundedText<64> dos;
    DosPathOfHostPath(ViewOf(c.host), dos);
    EXPECT_BYTES_EQ(AsString(dos), c.dos);
  }
}

TEST(LocateDosPath, CurrentDirectoryRootOrElsewhere) {
  struct Case {
    std::string_view path, current;
    PathBase base;
    std::size_t rest;
  };
  // The offset stops right after the text of the current directory. After "C:\S" that is 4, on the
  // backslash itself; after "C:\" it is 3, on the first letter of the name.
  const Case kCases[] = {
      {"C:\\S\\INBOX.FLD", "C:\\S", PathBase::kCurrent, 4},
      {"c:\\s\\inbox.fld", "C:\\S", PathBase::kCurrent, 4},
      {"C:\\S", "C:\\S", PathBase::kCurrent, 4},
      {"C:\\STORE2\\X", "C:\\S", PathBase::kRoot, 2},
      {"C:\\INBOX.FLD", "C:\\", PathBase::kCurrent, 3},
      {"LISTFOLD.DAT", "C:\\S", PathBase::kCurrent, 0},
      {"D:\\X", "C:\\S", PathBase::kOtherDrive, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    PathStart start = LocateDosPath(ViewOf(c.path), ViewOf(c.current));
    EXPECT_EQ(start.base, c.base);
    EXPECT_EQ(start.rest, c.rest);
  }
}

TEST(SplitDosPath, DirectoryPartAndLastName) {
  struct Case {
    std::string_view path;
    std::size_t directoryLength, nameStart, nameLength;
  };
  // "C:\S\" is five characters with its last backslash at 4, so the name starts at 5 and is empty.
  // "C:X" has a drive but no backslash, so the drive alone is the directory part.
  const Case kCases[] = {
      {"C:\\S\\INBOX.FLD\\1.art", 14, 15, 5},
      {"C:\\INBOX.FLD", 3, 3, 9},
      {"C:\\", 3, 3, 0},
      {"C:\\S\\", 4, 5, 0},
      {"\\X", 1, 1, 1},
      {"LISTFOLD.DAT", 0, 0, 12},
      {"C:X", 2, 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    PathSplit split = SplitDosPath(ViewOf(c.path));
    EXPECT_EQ(split.directoryLength, c.directoryLength);
    EXPECT_EQ(split.nameStart, c.nameStart);
    EXPECT_EQ(split.nameLength, c.nameLength);
  }
}

}  // namespace
}  // namespace wrnidx
